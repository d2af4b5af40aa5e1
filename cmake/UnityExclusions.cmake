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
    src/ui/gallery/Gallery.cpp                 # kScales
    src/ui/login/CDlgOtpRecover.cpp            # kWidth kHeight
    src/ui/login/CDlgPhoneAuth.cpp             # Format kWidth kHeight kLockedGrey
    src/ui/login/CDlgSubChangePass.cpp         # kWidth
    src/ui/login/CDlgSubForgetPassword.cpp     # Format kLeft kLockedGrey kWidth
    src/ui/login/CDlgSubOtpBind.cpp            # kWidth
    src/ui/login/CLoginDlg.cpp                 # MakeLabel kGreyText kWidth kHeight
    src/ui/login/CPrivacyPolicyDlg.cpp         # kWidth kHeight kMargin
    src/ui/login/LoginDlgResults.cpp           # Format
    src/ui/main/CDlgSaveOtpCode.cpp            # kWidth kHeight
    src/ui/main/CSubDlgSetting.cpp             # MakeLabel kLeft kWidth
    src/ui/main/MainDlgUpgrade.cpp             # kButtonHeight kButtonTop kContentWidth
    src/ui/notices/CDlgOrchUpgradeNotice.cpp   # kWidth kHeight
    src/ui/prompts/CCheckResultDlg.cpp         # kMargin kSlot kTextLeft
    src/ui/prompts/CCusToolTip.cpp             # kCornerRadius kSlot kTextColor
    src/ui/prompts/CDlgFixAuto.cpp             # kTextColor
    src/ui/upgrade/CCheckUpgradeDlg.cpp        # AddLabel kButtonTop kWidth kHeight kMargin
    src/ui/upgrade/CDlgDownloading.cpp)        # AddLabel kGreyText kWidth kHeight kMargin
endif()

if(TARGET zorvik-sim)
  veltrano_skip_unity(zorvik-sim
    tools/sim/AuthEndpoints.cpp        # CheckClientHeaders Refuse RequestOrigin kDefaultPhone
    tools/sim/CodeEndpoints.cpp        # CheckClientHeaders Refuse Section
    tools/sim/Faults.cpp               # Fail
    tools/sim/HeartbeatEndpoints.cpp   # CheckClientHeaders Fail RequestOrigin RequireSession ScenarioError
    tools/sim/LogEndpoints.cpp         # RequestOrigin RequireSession ScenarioError
    tools/sim/LogoEndpoints.cpp        # Md5Hex RequestOrigin
    tools/sim/Scenario.cpp             # Fail
    tools/sim/ServiceEndpoints.cpp     # RequestOrigin Section
    tools/sim/SsoEndpoints.cpp)        # CheckClientHeaders RequestOrigin Text
endif()
