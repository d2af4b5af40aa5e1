#include "ui/app/CVeltranoApp.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "api/EngineWiring.h"
#include "auth/BrowserRedirect.h"
#include "auth/ErrorResourceLoader.h"
#include "diagnostics/DiagnosisWorker.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "ui/app/StartupFigures.h"
#include "ui/login/CLoginDlg.h"
#include "ui/main/CMainDlg.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerStart.h"

namespace veltrano::ui {

namespace {

constexpr uint32_t kLangEnglish = 1033;

}  // namespace

CVeltranoApp::CVeltranoApp(const std::vector<std::string>& arguments)
    : launch_(ParseLaunchArguments(arguments)),
      command_line_(QString::fromStdString(launch_.RestartCommandLine())) {
  for (const std::string& argument : arguments) given_ += (given_.empty() ? "" : " ") + argument;
  connect(this, &CVeltranoApp::secondCopyStarted, this, &CVeltranoApp::BringFrontWindowForward,
          Qt::QueuedConnection);
}

CVeltranoApp::~CVeltranoApp() {
  // The channel's thread calls back into this object: stop it first.
  platform::CurrentPlatform().instance_channel->StopListening();
}

uint32_t CVeltranoApp::DetectUiLanguage() {
  const QByteArray forced = qgetenv("VELTRANO_LANG");
  if (forced == "2052") return kLangChineseSimplified;
  if (forced == "1033") return kLangEnglish;
  const QLocale locale = QLocale::system();
  const QStringList languages = locale.uiLanguages();
  const QLocale ui = languages.isEmpty() ? locale : QLocale(languages.first());
  const bool simplified =
      ui.language() == QLocale::Chinese &&
      (ui.script() == QLocale::SimplifiedChineseScript ||
       (ui.script() == QLocale::AnyScript &&
        (ui.territory() == QLocale::China || ui.territory() == QLocale::Singapore)));
  return simplified ? kLangChineseSimplified : kLangEnglish;
}

bool CVeltranoApp::TakeSignInGuard() {
  platform::SignInGuard* guard = platform::CurrentPlatform().sign_in_guard;
  return guard && guard->Take();
}

void CVeltranoApp::SetFrontWindow(QWidget* window) { front_window_ = window; }

void CVeltranoApp::BringFrontWindowForward() {
  QWidget* window = front_window_;
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
  WriteLog("Brought the window to the front for a second copy", kLogDebug);
}

bool CVeltranoApp::HandOverToRunningCopy() {
  std::string error;
  const auto listened = ListenForSecondCopies(
      [this](const std::string& text) {
        // On the channel's thread: the window work happens on the GUI thread.
        emit secondCopyStarted(QString::fromStdString(text));
        return true;
      },
      &error);
  if (listened == platform::InstanceChannel::ListenResult::kListening) return false;
  if (listened == platform::InstanceChannel::ListenResult::kFailed)
    WriteLogF(kLogWarn, "Single-instance channel unavailable: %s", {error});

  // A second copy: a browser redirect goes to the running copy's waiting sign-in; any other
  // start only brings the running copy to the front.
  const std::string text = launch_.kind == LaunchArguments::Kind::kRedirect ? launch_.redirect : "";
  // Anything else is kept for diagnosis, as it was given; it steers nothing.
  if (launch_.kind != LaunchArguments::Kind::kRedirect) SetSettingString("OauthDebugRet", given_);
  WriteLog("Send broadcast message", kLogInfo);
  if (platform::CurrentPlatform().instance_channel->SendToRunning(text, &error)) return true;
  if (listened == platform::InstanceChannel::ListenResult::kOtherCopyRunning &&
      IsBrowserRedirect(text)) {
    // Delivered; the running copy had no sign-in waiting for it (it says so in its log).
    WriteLogF(kLogWarn, "The running copy did not take the browser redirect: %s", {error});
    return true;
  }
  if (listened == platform::InstanceChannel::ListenResult::kOtherCopyRunning) {
    WriteLogF(kLogError, "Failed to post message, error code %u", {0u});
    WriteLogF(kLogDebug, "Hand-over failed: %s", {error});
    return true;  // the running copy exists: this one still shows no window
  }
  // No channel and nobody to hand over to: this is the only copy, and it runs without the guard.
  WriteLogF(kLogWarn, "No running copy answered (%s); starting without the single-instance guard",
            {error});
  return false;
}

int CVeltranoApp::Run() {
  SetUiLanguage(DetectUiLanguage());
  InitLog();
  WriteLogF(
      kLogInfo, "Veltrano starts, pid %d, UI language %u, command line: %s",
      {static_cast<int>(QCoreApplication::applicationPid()), UiLanguage(), launch_.LogText()});
  if (HandOverToRunningCopy()) return 0;
  // No sign-in of this process waits yet: a redirect that started the first copy is stale.
  if (launch_.kind == LaunchArguments::Kind::kRedirect)
    WriteLog("Browser redirect dropped: no sign-in is waiting for it", kLogWarn);
  // The orchestrator's error texts of the last sign-in, for a session that starts from the
  // remembered token; a sign-in brings them up to date.
  LoadCachedErrorResources();
  // An end of session for an upgrade starts the installer only after verifying it again.
  UseVerifiedInstallerStarter();
  // What an installer download killed with its program left behind.
  RemoveStaleInstallerDownloads();
  // Bundles the engine's stages ask for ("orch-logfile", a failed upload) are collected; runs
  // still going when the program ends stop at their next step.
  WireEngineHooks();
  struct DiagnosisRunsEnd {
    ~DiagnosisRunsEnd() { WaitForDiagnosisRuns(kDiagnosisExitWait); }
  } diagnosis_runs_end;

  // The build number of the Windows family the orchestrator is told about: 0 when unknown.
  platform::WindowsFacts* facts = platform::CurrentPlatform().windows_facts;
  const auto version = facts ? facts->Version() : std::nullopt;
  WriteLogF(kLogDebug, "Windows build number: %u", {version ? version->build : 0u});

  WriteLog("Showing the login window", kLogInfo);
  CLoginDlg login(command_line_);
  StartupFigures::WatchFirstPaint(&login);
  SetFrontWindow(&login);
  const int login_result = login.exec();
  SetFrontWindow(nullptr);
  if (login_result != 1) {
    WriteLog("Sign-in window closed without signing in", kLogInfo);
    return 0;
  }
  CMainDlg main_window;
  SetFrontWindow(&main_window);
  main_window.exec();
  SetFrontWindow(nullptr);
  return 0;
}

}  // namespace veltrano::ui
