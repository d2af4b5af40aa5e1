# Sources kept out of the unity batches (VELTRANO_UNITY): each defines a file-local name that
# another file of its target defines too, and its folder is being reworked elsewhere, so the
# names stay as they are for now. Each line says which names collide.

function(veltrano_skip_unity target)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kAdapterName (also HelperMethods.h)
veltrano_skip_unity(zorvik-helper src/helper/Datapath.cpp)
if(TARGET integration_helper)
  # Has (also HelperDatapathTest.cpp)
  veltrano_skip_unity(integration_helper tests/integration/helper/HelperRoutesTest.cpp)
endif()

if(TARGET veltrano_ui)
  veltrano_skip_unity(veltrano_ui
    src/ui/gallery/Gallery.cpp                  # kScales
    src/ui/login/CDlgDeviceBindShow.cpp         # kHeight kWidth
    src/ui/login/CDlgOtpRecover.cpp             # kHeight kWidth
    src/ui/login/CDlgPhoneAuth.cpp              # Format kHeight kLockedGrey kWidth
    src/ui/login/CDlgSubChangePass.cpp          # kWidth
    src/ui/login/CDlgSubForgetPassword.cpp      # Format kLeft kLockedGrey kWidth
    src/ui/login/CLoginDlg.cpp                  # MakeLabel kGreyText kHeight kWidth
    src/ui/login/CPrivacyPolicyDlg.cpp          # kHeight kMargin kWidth
    src/ui/login/LoginDlgUpgrade.cpp            # Format
    src/ui/main/CDlgSaveOtpCode.cpp             # kHeight kWidth
    src/ui/main/CSubDlgSetting.cpp              # MakeLabel kLeft kWidth
    src/ui/main/MainDlgUpgrade.cpp              # kButtonHeight kButtonTop kContentWidth
    src/ui/notices/CDlgOrchUpgradeNotice.cpp    # kHeight kWidth
    src/ui/prompts/CCheckResultDlg.cpp          # kMargin kSlot kTextLeft
    src/ui/prompts/CCusToolTip.cpp              # kCornerRadius kSlot kTextColor
    src/ui/prompts/CDlgFixAuto.cpp              # kTextColor
    src/ui/upgrade/CCheckUpgradeDlg.cpp         # AddLabel kButtonTop kHeight kMargin kWidth
    src/ui/upgrade/CDlgDownloading.cpp)         # AddLabel kGreyText kHeight kMargin kWidth
endif()

if(TARGET zorvik-sim)
  veltrano_skip_unity(zorvik-sim
    tools/sim/AuthEndpoints.cpp         # CheckClientHeaders Refuse RequestOrigin kDefaultPhone
    tools/sim/Certificates.cpp          # Fail
    tools/sim/CodeEndpoints.cpp         # CheckClientHeaders Refuse Section
    tools/sim/ConnectEndpoints.cpp      # RequestOrigin Text
    tools/sim/DatapathEndpoints.cpp     # Refuse
    tools/sim/Faults.cpp                # Fail
    tools/sim/HeartbeatEndpoints.cpp    # CheckClientHeaders Fail RequestOrigin RequireSession ScenarioError
    tools/sim/LogEndpoints.cpp          # RequestOrigin RequireSession ScenarioError
    tools/sim/LogoEndpoints.cpp         # Md5Hex RequestOrigin
    tools/sim/Scenario.cpp              # Fail
    tools/sim/ServiceEndpoints.cpp)     # RequestOrigin Section
endif()
