/*
 * Answers the calls a web page makes into the program and passes events back to it. Each call
 * enters through invoke and is checked against the access rules, then splits: names starting with
 * "plugin:" run directly in run_plugin, the rest go to commands_ and their answers come back
 * through gui_. Replies leave as the reply signal under the caller's id, at once or later, as with
 * a file dialog. Listeners the page registers are held in listeners_, which deliver_event matches
 * against an event's name and target.
 */
#include "shell/bridge.h"

#include <atomic>
#include <cstdio>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <QWindow>

#include "app/command_args.h"
#include "shell/main_window.h"
#include "shell/video_layer.h"
#include "shell/run.h"
#include "shell/rules/access_control.h"
#include "shell/rules/app_config.h"
#include "app/updater_plugin.h"

namespace qv::shell {

// The arguments of the plug-in commands, read as strictly as the
// application's own: a field of the wrong type fails the call.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Every field is optional, so an empty object is valid; open_dialog supplies the fallback for each
// one that is absent.
struct OpenDialogOptions {
    std::optional<std::string> title;
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::string> default_path;
    std::optional<std::vector<DialogFilter>> filters;
};

struct TargetArg {
    std::optional<std::string> kind;
    std::optional<std::string> label;
};

}  // namespace qv::shell

namespace qv::json {

// These specialisations stand before the functions that call json::from_value on the types,
// because C++ requires an explicit specialisation to be declared before its first use. The
// namespace is reopened for the same purpose.
template <>
struct Record<shell::DialogFilter> {
    static constexpr std::string_view name = "DialogFilter";
    static const std::vector<FieldDef<shell::DialogFilter>>& fields() {
        // Built on the first call and kept for the life of the program, so the returned reference
        // stays valid.
        static const std::vector<FieldDef<shell::DialogFilter>> f{
            field("name", &shell::DialogFilter::name),
            field("extensions", &shell::DialogFilter::extensions),
        };
        return f;
    }
};

template <>
struct Record<shell::OpenDialogOptions> {
    static constexpr std::string_view name = "OpenDialogOptions";
    static const std::vector<FieldDef<shell::OpenDialogOptions>>& fields() {
        using O = shell::OpenDialogOptions;
        static const std::vector<FieldDef<O>> f{
            optional("title", &O::title, WriteNone::Omit),
            optional("directory", &O::directory, WriteNone::Omit),
            optional("multiple", &O::multiple, WriteNone::Omit),
            optional("defaultPath", &O::default_path, WriteNone::Omit),
            optional("filters", &O::filters, WriteNone::Omit),
        };
        return f;
    }
};

template <>
struct Record<shell::TargetArg> {
    static constexpr std::string_view name = "EventTarget";
    static const std::vector<FieldDef<shell::TargetArg>>& fields() {
        static const std::vector<FieldDef<shell::TargetArg>> f{
            optional("kind", &shell::TargetArg::kind, WriteNone::Omit),
            optional("label", &shell::TargetArg::label, WriteNone::Omit),
        };
        return f;
    }
};

}  // namespace qv::json

namespace qv::shell {

namespace {

// A listener's or an emit's target: a window label, or {kind, label}; none
// means every window.
std::expected<EventTarget, std::string> read_target(const CommandArgs& args) {
    auto v = args.optional<json::Value>("target");
    if (!v) return std::unexpected(v.error());
    EventTarget t;
    // Without a target, or with a JSON null if that reads as absent, the default-built EventTarget
    // is returned.
    if (!*v) return t;
    if ((*v)->is_string()) {
        t.kind = EventTarget::Kind::AnyLabel;
        t.label = QString::fromStdString((*v)->get<std::string>());
        return t;
    }
    auto arg = json::from_value<TargetArg>(**v);
    if (!arg) return std::unexpected(args.invalid("target", arg.error()));
    const std::string kind = arg->kind.value_or("");
    if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow")
        t.kind = EventTarget::Kind::Window;
    else if (kind == "AnyLabel")
        t.kind = EventTarget::Kind::AnyLabel;
    // A kind not listed above leaves the default kind in place but still stores the label. A
    // missing label becomes the empty string.
    t.label = QString::fromStdString(arg->label.value_or(""));
    return t;
}

// Whether a listener that asked for `wanted` receives an event sent to `sent`.
bool accepts(const EventTarget& wanted, const EventTarget& sent) {
    // Any on either side matches regardless of labels. Otherwise only the labels are compared, so
    // a Window target and an AnyLabel target with the same label do match.
    if (wanted.kind == EventTarget::Kind::Any || sent.kind == EventTarget::Kind::Any) return true;
    return wanted.label == sent.label;
}

// Turns a value into the JSON text a reply carries. Strings gain their quotes here: abc goes out
// as "abc" in quotes, whereas the literal "null" returned elsewhere is already JSON text.
std::string ok_json(const json::Value& v) { return v.dump(); }

}  // namespace

Bridge::Bridge(Deps deps, QObject* parent)
    : QObject(parent),
      deps_(deps),
      gui_(std::make_shared<GuiPost>(this)),
      commands_(std::make_unique<CommandThread>()) {}

Bridge::~Bridge() {
    // Closed before the command thread is dropped: a task still finishing holds its own share of
    // the GuiPost and so meets a closed one, not a freed one. The posted lambdas use a plain
    // pointer to this object.
    gui_->close();
    commands_.reset();
}

void Bridge::respond(int id, const CommandReply& r) {
    if (r) {
        // A success with no text is sent as "null", so the page receives valid JSON. Error texts
        // go out as they are, not as JSON.
        Q_EMIT reply(id, true, QString::fromStdString(r->empty() ? std::string("null") : *r));
    } else {
        Q_EMIT reply(id, false, QString::fromStdString(r.error()));
    }
}

void Bridge::invoke(int id, const QString& cmd, const QString& args_json) {
    if (on_command) on_command();
    // This slot runs inside the event loop: anything thrown out of it would
    // end the program, so it becomes the call's error instead.
    try {
        invoke_checked(id, cmd, args_json);
    } catch (const std::exception& e) {
        respond(id, std::unexpected(std::string(e.what())));
    } catch (...) {
        respond(id, std::unexpected(std::string("the command failed")));
    }
}

void Bridge::invoke_checked(int id, const QString& cmd, const QString& args_json) {
    const std::string name = cmd.toStdString();
    // A missing page counts as remote, as does any page whose scheme is not "app".
    const auto origin = deps_.page && deps_.page->url().scheme() == QLatin1String("app")
                            ? PageOrigin::Local
                            : PageOrigin::Remote;
    // Checked before the arguments are parsed, so a refused call gets the refusal even when its
    // arguments are malformed.
    if (auto allowed = check_command_access(name, deps_.label.toStdString(), origin); !allowed) {
        respond(id, std::unexpected(allowed.error()));
        return;
    }
    auto parsed = json::parse(args_json.toStdString());

    if (name.starts_with("plugin:")) {
        // Shell commands take an argument object, nothing else.
        if (!parsed) return respond(id, std::unexpected("invalid args for command `" + name + "`: " + parsed.error()));
        if (auto map = json::from_value<std::map<std::string, json::Value>>(*parsed); !map)
            return respond(id, std::unexpected("invalid args for command `" + name + "`: " + map.error()));
        const CommandCall call{name, std::move(*parsed), deps_.label.toStdString()};
        // An empty optional means the answer comes later or has already been sent; responding here
        // as well would answer the same id twice.
        if (auto r = run_plugin(id, cmd, call)) respond(id, *r);
        return;
    }

    std::optional<json::Value> args;
    // Unlike the plug-in commands, a call whose arguments do not parse still goes on, with no
    // arguments, and the handler deals with it.
    if (parsed) args = std::move(*parsed);
    auto gui = gui_;
    Bridge* self = this;
    // The task owns copies of the name, arguments and label, since invoke_checked returns before
    // it need run. It never calls respond itself but posts that call through gui.
    commands_->submit([gui, self, id, name, args = std::move(args), label = deps_.label.toStdString(),
                       app = deps_.app]() mutable {
        // Shared by all copies of the responder. A handler that answers and then throws, or
        // answers and returns false, reaches the responder twice; the first exchange returns false
        // and lets its reply through, the second returns true and is dropped.
        auto fired = std::make_shared<std::atomic_bool>(false);
        Responder responder = [gui, self, id, fired](CommandReply r) {
            if (fired->exchange(true)) return;  // answered once only
            gui->post([self, id, r = std::move(r)] { self->respond(id, r); });
        };
        bool handled = false;
        try {
            handled = invoke_handler(*app, CommandCall{name, std::move(args), label}, responder);
        } catch (const std::exception& e) {
            responder(std::unexpected(std::string(e.what())));
            return;
        } catch (...) {
            responder(std::unexpected(std::string("the command failed")));
            return;
        }
        if (!handled) responder(std::unexpected(command_not_found_text(name)));
    });
}

void Bridge::deliver_event(const QString& event, const QString& payload_json,
                           const EventTarget& target) {
    json::Value pairs = json::Value::array();
    // Each match is sent as a pair of listener id and handler, so listeners 3 and 5 with handlers
    // 10 and 11 give [[3,10],[5,11]]. One signal serves them all, and none is emitted without a
    // match.
    for (const auto& [event_id, l] : listeners_)
        if (l.event == event && accepts(l.target, target)) pairs.push_back({event_id, l.handler});
    if (pairs.empty()) return;
    Q_EMIT this->event(event, payload_json, QString::fromStdString(pairs.dump()));
}

// Runs a "plugin:name|operation" command. A returned value is the reply to send; an empty optional
// tells invoke_checked to stay silent. Names and operations that match no branch fall through to
// the not-found error at the end.
std::optional<CommandReply> Bridge::run_plugin(int id, const QString& cmd, const CommandCall& call) {
    const CommandArgs args(call);
    const auto bar = cmd.indexOf('|');
    // The prefix "plugin:" is 7 characters long. In "plugin:event|listen" the bar is at index 12,
    // so the plug-in is the 5 characters from 7, "event", and the operation is "listen".
    const QString plugin = cmd.mid(7, bar - 7);
    const QString op = cmd.mid(bar + 1);
    const std::string key = cmd.toStdString();
    const std::unexpected<std::string> not_found(command_not_found_text(key));

    if (plugin == "event") {
        if (op == "listen") {
            auto event = args.required<std::string>("event");
            if (!event) return std::unexpected(event.error());
            auto handler = args.required<int>("handler");
            if (!handler) return std::unexpected(handler.error());
            auto target = read_target(args);
            if (!target) return std::unexpected(target.error());
            // The id is taken only after every argument has been read, so a failed call registers
            // nothing and uses up no number.
            const int event_id = next_event_id_++;
            listeners_[event_id] = {QString::fromStdString(*event), *handler, *target};
            return ok_json(event_id);
        }
        if (op == "unlisten") {
            auto event_id = args.required<int>("eventId");
            if (!event_id) return std::unexpected(event_id.error());
            // Only the id is read. One that is no longer registered erases nothing and still gets
            // "null".
            listeners_.erase(*event_id);
            return "null";
        }
        if (op == "emit" || op == "emit_to") {
            auto event = args.required<std::string>("event");
            if (!event) return std::unexpected(event.error());
            auto payload = args.optional<json::Value>("payload");
            if (!payload) return std::unexpected(payload.error());
            EventTarget t;
            if (op == "emit_to") {
                auto target = read_target(args);
                if (!target) return std::unexpected(target.error());
                t = *target;
            }
            // An emit without a payload delivers JSON null.
            const std::string payload_json = payload->value_or(json::Value()).dump();
            deliver_event(QString::fromStdString(*event), QString::fromStdString(payload_json), t);
            // The sink hears of every event emitted by the page, whatever its target and even when
            // no listener matched.
            if (page_event_sink) page_event_sink(*event, payload_json);
            return "null";
        }
    } else if (plugin == "window") {
        auto label = args.optional<std::string>("label");
        if (!label) return std::unexpected(label.error());
        // A bridge serves one window: a missing or empty label means that window, and another
        // window's label is an error.
        if (label->has_value() && !(*label)->empty() && QString::fromStdString(**label) != deps_.label)
            return std::unexpected("window not found");
        auto r = window_command(op, args);
        // window_command reports an unknown operation as an error with empty text, since it does
        // not know the full command name. The video branch below reads its errors the same way, so
        // a real failure there needs a text.
        if (!r && r.error().empty()) return not_found;
        return r;
    } else if (plugin == "video") {
        auto* main = dynamic_cast<MainWindow*>(deps_.window);
        // Only a MainWindow has a video layer; for another window the command does not exist.
        if (!main) return not_found;
        auto r = main->video_layer()->command(op.toStdString(), args);
        if (!r && r.error().empty()) return not_found;
        return r;
    } else if (plugin == "app") {
        if (op == "version") return ok_json(std::string(kAppVersion));
        if (op == "name") return ok_json(std::string(kProductName));
        if (op == "identifier") return ok_json(std::string(kIdentifier));
        if (op == "shell_version") return ok_json(std::string(qVersion()));
    } else if (plugin == "deep-link") {
        if (op == "get_current") {
            if (current_links_.isEmpty()) return "null";
            json::Value links = json::Value::array();
            for (const auto& l : current_links_) links.push_back(l.toStdString());
            return ok_json(links);
        }
    } else if (plugin == "updater") {
        // Both callbacks hold a share of gui_ and go through post, so the updater can call them
        // after this function has returned. The channel carries messages to a page handler, apart
        // from the reply to the call's id.
        auto gui = gui_;
        Responder responder = [gui, self = this, id](CommandReply r) {
            gui->post([self, id, r = std::move(r)] { self->respond(id, r); });
        };
        ChannelSend channel = [gui, self = this](std::int64_t handler, std::string payload) {
            gui->post([self, handler, p = std::move(payload)] {
                Q_EMIT self->callback(handler, QString::fromStdString(p));
            });
        };
        // A false result falls through to the not-found error, which is then sent as the reply.
        if (run_updater_plugin_command(op.toStdString(), call, std::move(responder), std::move(channel)))
            return std::nullopt;  // answered when the updater is done
    } else if (plugin == "resources") {
        if (op == "close") {
            auto rid = args.optional<std::int64_t>("rid");
            if (!rid) return std::unexpected(rid.error());
            if (*rid) close_updater_resource(**rid);
            return "null";
        }
    } else if (plugin == "opener") {
        if (op == "open_url") {
            auto url = args.required<std::string>("url");
            if (!url) return std::unexpected(url.error());
            if (auto ok = check_opener_url(*url); !ok) return std::unexpected(ok.error());
            // The result of openUrl is not looked at, so "null" says that the address passed the
            // check, not that a browser opened.
            QDesktopServices::openUrl(QUrl(QString::fromStdString(*url)));
            return "null";
        }
    } else if (plugin == "dialog") {
        if (op == "open") {
            auto options = args.optional<OpenDialogOptions>("options");
            if (!options) return std::unexpected(options.error());
            open_dialog(id, options->value_or(OpenDialogOptions{}));
            return std::nullopt;  // answered when the dialog is done
        }
    } else if (plugin == "process") {
        if (op == "exit") {
            auto code = args.optional<int>("code");
            if (!code) return std::unexpected(code.error());
            // exit only tells the event loop to stop and then returns, so the reply below is still
            // sent.
            QApplication::exit(code->value_or(0));
            return "null";
        }
        if (op == "restart") {
            // Answered before the restart is requested; the empty optional then keeps
            // invoke_checked from replying again.
            respond(id, "null");
            restart_after_event_loop();
            return std::nullopt;
        }
    }
    return not_found;
}

// Runs one window operation and gives its reply as JSON text. The last line's empty error means
// the operation is unknown, so a failure inside a known one has to carry a text.
CommandReply Bridge::window_command(const QString& op, const CommandArgs& args) {
    QWidget* w = deps_.window;
    auto boolean = [](bool b) -> CommandReply { return b ? "true" : "false"; };
    if (op == "minimize") { w->showMinimized(); return "null"; }
    if (op == "close") { w->close(); return "null"; }
    if (op == "is_minimized") return boolean(w->isMinimized());
    if (op == "is_focused") return boolean(w->isActiveWindow());
    if (op == "is_visible") return boolean(w->isVisible());
    if (op == "is_maximized") return boolean(w->isMaximized());
    if (op == "is_fullscreen") return boolean(w->isFullScreen());
    if (op == "is_decorated") return boolean(!(w->windowFlags() & Qt::FramelessWindowHint));
    if (op == "is_maximizable") return boolean(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    if (op == "is_minimizable" || op == "is_closable" || op == "is_resizable" || op == "is_enabled")
        return boolean(true);
    if (op == "title") return ok_json(w->windowTitle().toStdString());
    if (op == "set_title") {
        auto title = args.required<std::string>("value");
        if (!title) return std::unexpected(title.error());
        w->setWindowTitle(QString::fromStdString(*title));
        return "null";
    }
    if (op == "set_focus") {
        // All three steps are needed: show brings back a hidden window, raise puts it above the
        // others, and activateWindow asks for the keyboard focus.
        w->show();
        w->raise();
        w->activateWindow();
        return "null";
    }
    if (op == "center") {
        if (auto* screen = w->screen()) {
            // The frame's rectangle is centred, title bar included, within the screen area left
            // free by panels. A 1000 by 600 frame in a free area of 1920 by 1040 at the origin
            // goes to 460, 220.
            auto r = w->frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            w->move(r.topLeft());
        }
        return "null";
    }
    if (op == "start_dragging") {
        if (auto* main = dynamic_cast<MainWindow*>(w)) main->start_dragging();
        return "null";
    }
    if (op == "internal_toggle_maximize") {
        // The title bar's double click; a window that may not be maximised
        // ignores it.
        if (w->windowFlags() & Qt::WindowMaximizeButtonHint)
            w->isMaximized() ? w->showNormal() : w->showMaximized();
        return "null";
    }
    if (op == "scale_factor") return ok_json(w->devicePixelRatioF());
    if (op == "inner_size" || op == "outer_size") {
        // Qt measures in device-independent pixels and the page is given physical ones: a width of
        // 1280 at a factor of 1.5 is reported as 1920. Fractions are cut off, so 1001 at 1.25
        // gives 1251.
        const double f = w->devicePixelRatioF();
        return ok_json(json::Value{{"width", static_cast<int>(w->width() * f)},
                                   {"height", static_cast<int>(w->height() * f)}});
    }
    if (op == "inner_position" || op == "outer_position") {
        const double f = w->devicePixelRatioF();
        return ok_json(json::Value{{"x", static_cast<int>(w->x() * f)},
                                   {"y", static_cast<int>(w->y() * f)}});
    }
    return std::unexpected(std::string());
}

void Bridge::open_dialog(int id, const OpenDialogOptions& options) {
    // The dialog lives on after this function returns, so it is made on the heap and deletes
    // itself on closing.
    auto* dialog = new QFileDialog(deps_.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(options.title.value_or("")));
    const bool directory = options.directory.value_or(false);
    const bool multiple = options.multiple.value_or(false);
    if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        // `multiple` has no influence on the selection mode when folders are chosen, but it still
        // decides the form of the reply below.
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // Without a usable starting folder the dialog would open in the program's
    // working folder, which means nothing to the player: start at home.
    const QString start = QString::fromStdString(options.default_path.value_or(""));
    dialog->setDirectory(!start.isEmpty() && QFileInfo::exists(start) ? start : QDir::homePath());
    QStringList filters;
    for (const auto& filter : options.filters.value_or(std::vector<DialogFilter>{})) {
        QStringList patterns;
        // A filter named Images with the extensions png and jpg becomes "Images (*.png *.jpg)".
        // Extensions are expected without their dot.
        for (const auto& ext : filter.extensions) patterns << "*." + QString::fromStdString(ext);
        filters << QString::fromStdString(filter.name) + " (" + patterns.join(' ') + ")";
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    // Naming this object as the context makes Qt drop the connection when the bridge is destroyed,
    // so the lambda cannot run on a bridge that is gone.
    connect(dialog, &QFileDialog::finished, this, [this, id, dialog, multiple](int result) {
        if (result != QDialog::Accepted) return respond(id, "null");
        const auto files = dialog->selectedFiles();
        // The form follows the request, not the number of files: with `multiple` a single choice
        // is still a list, and without it the reply is one path. Cancelling gives "null" in both
        // cases.
        if (multiple) {
            json::Value list = json::Value::array();
            for (const auto& f : files) list.push_back(f.toStdString());
            return respond(id, ok_json(list));
        }
        respond(id, files.isEmpty() ? std::string("null") : ok_json(files.first().toStdString()));
    });
    // open returns at once, unlike exec, so other calls are served while the dialog is up; the
    // finished handler therefore has to be connected before this line.
    dialog->open();
}

}  // namespace qv::shell
