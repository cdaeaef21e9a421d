#include "shell/run.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "app/dispatcher.h"
#include "runtime/runtime.h"
#include "runtime/startup_trace.h"
#include "app/setup.h"
#include "app/updater_plugin.h"
#include "net/endpoints.h"
#include "platform/display_check.h"
#include "platform/engine_flags.h"
#include "platform/single_instance.h"
#include "platform/software_gl.h"
#include "social/presence.h"
#include "settings/data_folders.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/downloads.h"
#include "shell/main_window.h"
#include "shell/qt_shell.h"
#include "shell/schemes.h"
#include "shell/video_layer.h"
#include "shell/web_trust.h"

namespace qv::shell {

namespace {

constexpr size_t kConfigStackSize = 8 * 1024 * 1024;
// How long after the page's commands begin the allocator's freed memory is
// handed back.
constexpr int kTrimAfterCommandsMs = 10'000;

// The context is assembled on a thread of its own with a generous stack and
// joined at once; it never runs beside the event loop.
ApplicationContext build_context_on_config_thread() {
    struct Job {
        std::optional<ApplicationContext> ctx;
        std::string failure;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    const bool created =
        pthread_attr_setstacksize(&attr, kConfigStackSize) == 0 &&
        pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* job = static_cast<Job*>(p);
                pthread_setname_np(pthread_self(), "gen-config");
                try {
                    job->ctx = generated_context();
                } catch (const std::exception& e) {
                    job->failure = e.what();
                } catch (...) {
                    job->failure = "unknown error";
                }
                return nullptr;
            },
            &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!job.ctx) {
        std::fprintf(stderr, "the generated configuration failed during its creation: %s\n",
                     job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.ctx);
}

// A start-up argument that is one of the program's deep links as a URL.
bool is_program_url(const std::string& arg) {
    const QUrl url(QString::fromStdString(arg), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String(kDeepLinkScheme.data());
}

QWebEngineScript page_script(const QString& name, const QString& source) {
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    return s;
}

void install_page_scripts(QWebEngineProfile* profile, const QString& label, bool software_drawing) {
    QFile channel_js(":/qtwebchannel/qwebchannel.js");
    if (!channel_js.open(QIODevice::ReadOnly)) {
        std::fputs("[shell] qwebchannel.js is missing from the Qt resources\n", stderr);
        return;
    }
    auto* scripts = profile->scripts();
    scripts->insert(page_script("qwebchannel", QString::fromUtf8(channel_js.readAll())));
    // The page reads its window's label from here (JSON-quoted), and how
    // the window is drawn.
    const QString label_json =
        QString::fromStdString(json::Value(label.toStdString()).dump());
    const QString drawing = software_drawing ? "software" : "gpu";
    scripts->insert(page_script(
        "metadata",
        "Object.defineProperty(window, '__QUORVANE_METADATA__', {value: Object.freeze({"
        "currentWindow: Object.freeze({label: " + label_json + "}), drawing: '" + drawing + "'})});"));
    // The services the front end talks to itself, as this deployment names them.
    scripts->insert(page_script(
        "endpoints", "Object.defineProperty(window, '__QUORVANE_ENDPOINTS__', {value: Object.freeze(" +
                         QString::fromStdString(frontend_endpoints_json(*endpoints())) + ")});"));
}

void init_scope(AssetScope& scope, const ApplicationContext& ctx) {
    for (auto pattern : kAssetScopePatterns)
        if (auto dir = resolve_scope_pattern(pattern, ctx.scope_vars))
            scope.allow_dir(dir->dir, dir->recursive);
    for (const auto& f : ctx.denied_files) scope.deny_file(f);
    for (const auto& d : ctx.denied_dirs) scope.deny_dir(d);
}

// SIGTERM and SIGINT end the event loop the ordinary way, so a logout or a
// terminal's Ctrl+C runs the same shut-down as closing the window.
int g_signal_pipe[2] = {-1, -1};

std::atomic_bool g_restart{false};

void on_quit_signal(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &b, 1);
}

void quit_on_signals(QObject* owner) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buf[16];
        while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
        }
        QApplication::quit();
    });
    struct sigaction sa{};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

void restart_after_event_loop() {
    g_restart = true;
    QApplication::quit();
}

// Before the web engine starts: its flags, and whether the window will be
// drawn by the CPU. On a software GL the GPU process is off, and the
// window's own scene is drawn without OpenGL too (unless the user chose a
// backend): with Chromium compositing in software there is nothing for a GL
// context in this process to do but cost memory and start-up time, and
// without a GL integration Qt does not even load Mesa (llvmpipe maps ~30 MB
// of LLVM into the process).
static bool apply_engine_flags() {
    const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string before = current ? current : "";
    const bool software_gl = is_software_gl(read_gl_environment());
    const std::string gl_flags = with_software_gl_flags(before, software_gl);
    if (gl_flags != before) {
        std::fprintf(stderr, "[shell] software GL: web engine flags %s\n", gl_flags.c_str());
        ::setenv("QT_QUICK_BACKEND", "software", 0);
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    }
    const std::string flags = with_lean_engine_flags(gl_flags);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    return draws_in_software(flags, software_gl);
}

int run(int argc, char** argv) {
    // As root the engine's sandbox cannot run, and the engine ends with a
    // text that names no way on: the user chooses the sandbox off (the
    // variable), or runs as a normal user.
    if (::geteuid() == 0) {
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!engine_sandbox_off(std::getenv(kDisableSandboxEnvVar.data()), flags ? flags : "")) {
            std::fprintf(stderr, "%s\n", kRootNeedsSandboxChoiceText.data());
            return 1;
        }
    }
    {
        const DisplayEnvironment display{std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                         std::getenv("WAYLAND_DISPLAY"),
                                         platform_argument(std::vector<std::string>(argv, argv + argc))};
        if (auto missing = missing_display_text(display, can_open_x_display)) {
            std::fprintf(stderr, "%s\n", missing->c_str());
            return 1;
        }
    }
    // Before any thread starts (setenv and the allocator's arena limit are
    // only safe then).
    trace_startup("run");
    const bool software_drawing = apply_engine_flags();
    // Where no GL driver is loaded into this process (a software GL, the GPU
    // off), the window's many threads (the web engine's, the runtime's)
    // share two malloc arenas instead of keeping one each with its freed
    // memory (5-20 MB at rest). A GL driver's threads keep the allocator
    // as it is.
    const char* gl_integration = std::getenv("QT_XCB_GL_INTEGRATION");
    if (gl_integration && std::string_view(gl_integration) == "none") ::mallopt(M_ARENA_MAX, 2);
    register_settings_hooks();
    migrate_legacy_app_data_dirs();
    trace_startup("data folders migrated");
    ApplicationContext ctx = build_context_on_config_thread();
    trace_startup("context built");
    const std::vector<std::string> args(argv, argv + argc);

    // The window's parts, reachable from the second-start callback once built.
    struct Live {
        std::mutex mutex;
        Bridge* bridge = nullptr;
        MainWindow* window = nullptr;
        AppContext* app = nullptr;
    };
    static Live live;
    // A later start hands its arguments over (the working directory is not
    // needed) and ends; this instance shows its window and forwards the links.
    auto on_second_start = [](StartRequest request) {
        std::lock_guard lock(live.mutex);
        if (!live.bridge) return;
        live.bridge->gui().post([second_args = std::move(request.args)] {
            if (!live.bridge) return;
            if (second_args.size() == 2 && is_program_url(second_args[1])) {
                const QString link = QString::fromStdString(second_args[1]);
                live.bridge->set_current_deep_links({link});
                live.bridge->deliver_event(
                    "deep-link://new-url",
                    QString::fromStdString(json::Value::array({second_args[1]}).dump()));
            }
            live.window->show();
            live.window->raise();
            live.window->activateWindow();
            forward_deep_links(*live.app, second_args);
        });
    };
    std::unique_ptr<PrimaryInstance> primary;
    {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        auto role = acquire_single_instance("quorvane", {args, cwd.string()}, on_second_start);
        if (!role) {
            std::fprintf(stderr, "[shell] single-instance guard unavailable: %s\n", role.error().c_str());
        } else if (std::holds_alternative<ForwardedToRunning>(*role)) {
            return 0;
        } else {
            primary = std::move(std::get<std::unique_ptr<PrimaryInstance>>(*role));
        }
    }

    trace_startup("single instance");
    apply_host_resolver_rules();
    trust_extra_ca();
    register_url_schemes();
    int status = 0;
    {
        QApplication qapp(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
        QApplication::setApplicationVersion(QString::fromUtf8(kAppVersion.data(), kAppVersion.size()));
        quit_on_signals(&qapp);
        trace_startup("application object");

        // These outlive the window on purpose: threads of the core may still emit
        // or widen the scope while the process shuts down (emits are dropped then).
        auto* scope_owner = new AssetScope;
        init_scope(*scope_owner, ctx);
        auto* shell_owner = new QtShell(*scope_owner);
        auto* app_owner = new AppContext{*shell_owner};
        AssetScope& scope = *scope_owner;
        QtShell& shell = *shell_owner;
        AppContext& app = *app_owner;

        trace_startup("core context");
        auto* profile = new QWebEngineProfile(QStringLiteral("quorvane"));
        profile->setPersistentStoragePath(QString::fromStdString(ctx.webview_storage_dir.string()));
        profile->setCachePath(QString::fromStdString(ctx.webview_cache_dir.string()));
        profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        AppSchemeHandler app_scheme(ctx.assets);
        AssetSchemeHandler asset_scheme(scope);
        profile->installUrlSchemeHandler("app", &app_scheme);
        profile->installUrlSchemeHandler("asset", &asset_scheme);
        const QString label = QString::fromStdString(ctx.window.label);
        install_page_scripts(profile, label, software_drawing);
        auto* settings = profile->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        // Share links and chat texts are copied from the page.
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

        trace_startup("profile");
        {
            MainWindow window(ctx.window, profile);
            trace_startup("window made");
            honour_extra_ca(window.page());
            accept_page_downloads(profile, window.page(), label);
            QWebChannel channel;
            Bridge bridge({&app, &window, window.page(), label});
            // Events the page emits reach the core's listeners too (the relays
            // and the world-invite log), on the GUI thread, never behind a
            // synchronous command.
            bridge.page_event_sink = [&shell](const std::string& event, const std::string& payload) {
                shell.deliver_page_event(event, payload);
            };
            channel.registerObject(QStringLiteral("bridge"), &bridge);
            window.page()->setWebChannel(&channel);
            window.on_window_event = [&bridge, label](const char* event, const QString& payload) {
                bridge.deliver_event(QStringLiteral("window://") + event, payload,
                                     {EventTarget::Kind::Window, label});
            };
            window.video_layer()->set_deps({
                .resolve = [&scope, table = ctx.assets](const std::string& src) {
                    return open_video_source(scope, table, src);
                },
                .emit = [&bridge, label](const QString& event, const QString& payload) {
                    bridge.deliver_event(event, payload, {EventTarget::Kind::Window, label});
                },
            });
            if (args.size() == 2 && is_program_url(args[1]))
                bridge.set_current_deep_links({QString::fromStdString(args[1])});
            shell.attach(&bridge, &window, ctx.window.label);
            {
                std::lock_guard lock(live.mutex);
                live.bridge = &bridge;
                live.window = &window;
                live.app = &app;
            }

            trace_startup("bridge");
            if (startup_trace_on()) {
                QObject::connect(window.page(), &QWebEnginePage::loadStarted, [] { trace_startup("page load started"); });
                QObject::connect(window.page(), &QWebEnginePage::loadFinished, [] { trace_startup("page load finished"); });
            }
            // The start's peak (the engine's start, the page's scripts and
            // first frames, the first video's opening) leaves freed memory
            // in the allocator's arenas that it keeps for reuse; once the
            // first page has settled it is handed back to the system, once.
            QObject::connect(window.page(), &QWebEnginePage::loadFinished, &window,
                             [done = false]() mutable {
                                 if (std::exchange(done, true)) return;
                                 QTimer::singleShot(3000, [] { ::malloc_trim(0); });
                             });
            // So does what the page's work leaves afterwards: the threads that
            // decode a background video, run a command, download or launch
            // each keep an arena of their own, whose freed memory the
            // allocator would hold for good. Some seconds after the page's
            // commands begin, and again while they go on, it goes back too
            // (a few milliseconds of the GUI thread; none while the page
            // sends nothing).
            QTimer quiet_trim;
            quiet_trim.setSingleShot(true);
            quiet_trim.setInterval(kTrimAfterCommandsMs);
            QObject::connect(&quiet_trim, &QTimer::timeout, [] { ::malloc_trim(0); });
            bridge.on_command = [&quiet_trim] {
                if (!quiet_trim.isActive()) quiet_trim.start();
            };
            window.page()->load(QUrl(QString(kAppOrigin) + "/" +
                                     QString::fromStdString(ctx.window.url)));
            // The navigation starts inside load() (the page's time origin
            // falls before this), with the view and the renderer's launch.
            trace_startup("page load requested");
            window.show();
            window.activateWindow();
            trace_startup("window shown");
            QTimer::singleShot(0, &window, [&app, &args] {
                trace_startup("event loop");
                setup_step(app, args);
                trace_startup("setup step");
            });

            status = QApplication::exec();
            // The players stop before the bridge they report to goes.
            window.video_layer()->close_all();
            primary.reset();  // no second start may arrive while the window goes away
            send_presence_command(PresenceShutdown{});

            {
                std::lock_guard lock(live.mutex);
                live.bridge = nullptr;
                live.window = nullptr;
                live.app = nullptr;
            }
            shell.detach();
            window.page()->setWebChannel(nullptr);
        }
        delete profile;
    }  // the web engine shuts down with the application object: storage is written
    if (g_restart) {
        std::vector<char*> argv_copy(argv, argv + argc);
        argv_copy.push_back(nullptr);
        restart_into_current_program(argv_copy.data());
    }
    return status;
}

}  // namespace qv::shell
