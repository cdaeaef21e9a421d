#include "shell/bridge.h"

#include <atomic>
#include <cstdio>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <QWindow>

#include "shell/main_window.h"
#include "shell/run.h"
#include "shell/rules/access_control.h"
#include "shell/rules/app_config.h"
#include "updater/updater_plugin.h"

namespace qv::shell {

namespace {

std::string str(const json::Value& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

EventTarget target_from(const json::Value& v) {
    EventTarget t;
    if (v.is_string()) {
        t.kind = EventTarget::Kind::AnyLabel;
        t.label = QString::fromStdString(v.get<std::string>());
    } else if (v.is_object()) {
        auto kind = str(v, "kind");
        if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow")
            t.kind = EventTarget::Kind::Window;
        else if (kind == "AnyLabel")
            t.kind = EventTarget::Kind::AnyLabel;
        t.label = QString::fromStdString(str(v, "label"));
    }
    return t;
}

// Whether a listener that asked for `wanted` receives an event sent to `sent`.
bool accepts(const EventTarget& wanted, const EventTarget& sent) {
    if (wanted.kind == EventTarget::Kind::Any || sent.kind == EventTarget::Kind::Any) return true;
    return wanted.label == sent.label;
}

std::string ok_json(const json::Value& v) { return v.dump(); }

}  // namespace

Bridge::Bridge(Deps deps, QObject* parent)
    : QObject(parent),
      deps_(deps),
      gui_(std::make_shared<GuiPost>(this)),
      commands_(std::make_unique<CommandThread>()) {}

Bridge::~Bridge() {
    gui_->close();
    commands_.reset();
}

void Bridge::respond(int id, const CommandReply& r) {
    if (r) {
        Q_EMIT reply(id, true, QString::fromStdString(r->empty() ? std::string("null") : *r));
    } else {
        Q_EMIT reply(id, false, QString::fromStdString(r.error()));
    }
}

void Bridge::invoke(int id, const QString& cmd, const QString& args_json) {
    const std::string name = cmd.toStdString();
    const auto origin = deps_.page && deps_.page->url().scheme() == QLatin1String("app")
                            ? PageOrigin::Local
                            : PageOrigin::Remote;
    if (auto allowed = check_command_access(name, deps_.label.toStdString(), origin); !allowed) {
        respond(id, std::unexpected(allowed.error()));
        return;
    }
    std::optional<json::Value> args;
    if (auto parsed = json::parse(args_json.toStdString())) args = std::move(*parsed);

    if (name.starts_with("plugin:")) {
        run_plugin(id, cmd, args && args->is_object() ? *args : json::Value::object());
        return;
    }

    auto gui = gui_;
    Bridge* self = this;
    commands_->submit([gui, self, id, name, args = std::move(args), label = deps_.label.toStdString(),
                       app = deps_.app]() mutable {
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
        }
        if (!handled) responder(std::unexpected(command_not_found_text(name)));
    });
}

void Bridge::deliver_event(const QString& event, const QString& payload_json,
                           const EventTarget& target) {
    json::Value pairs = json::Value::array();
    for (const auto& [event_id, l] : listeners_)
        if (l.event == event && accepts(l.target, target)) pairs.push_back({event_id, l.handler});
    if (pairs.empty()) return;
    Q_EMIT this->event(event, payload_json, QString::fromStdString(pairs.dump()));
}

void Bridge::run_plugin(int id, const QString& cmd, const json::Value& args) {
    const auto bar = cmd.indexOf('|');
    const QString plugin = cmd.mid(7, bar - 7);
    const QString op = cmd.mid(bar + 1);
    const std::string key = cmd.toStdString();

    if (plugin == "event") {
        if (op == "listen") {
            const int event_id = next_event_id_++;
            auto h = args.find("handler");
            listeners_[event_id] = {QString::fromStdString(str(args, "event")),
                                    h != args.end() && h->is_number_integer() ? h->get<int>() : -1,
                                    target_from(args.value("target", json::Value()))};
            respond(id, ok_json(event_id));
            return;
        }
        if (op == "unlisten") {
            auto e = args.find("eventId");
            if (e != args.end() && e->is_number_integer()) listeners_.erase(e->get<int>());
            respond(id, "null");
            return;
        }
        if (op == "emit" || op == "emit_to") {
            const std::string event = str(args, "event");
            auto p = args.find("payload");
            const std::string payload = p == args.end() ? "null" : p->dump();
            EventTarget t;
            if (op == "emit_to") t = target_from(args.value("target", json::Value()));
            deliver_event(QString::fromStdString(event), QString::fromStdString(payload), t);
            if (page_event_sink) page_event_sink(event, payload);
            respond(id, "null");
            return;
        }
    } else if (plugin == "window") {
        const std::string label = str(args, "label");
        if (!label.empty() && QString::fromStdString(label) != deps_.label) {
            respond(id, std::unexpected("window not found"));
            return;
        }
        auto r = window_command(op, args);
        if (!r && r.error().empty()) r = std::unexpected(command_not_found_text(key));
        respond(id, r);
        return;
    } else if (plugin == "app") {
        if (op == "version") return respond(id, ok_json(std::string(kAppVersion)));
        if (op == "name") return respond(id, ok_json(std::string(kProductName)));
        if (op == "identifier") return respond(id, ok_json(std::string(kIdentifier)));
        if (op == "shell_version") return respond(id, ok_json(std::string(qVersion())));
    } else if (plugin == "deep-link") {
        if (op == "get_current") {
            if (current_links_.isEmpty()) return respond(id, "null");
            json::Value links = json::Value::array();
            for (const auto& l : current_links_) links.push_back(l.toStdString());
            return respond(id, ok_json(links));
        }
    } else if (plugin == "updater") {
        auto gui = gui_;
        Responder responder = [gui, self = this, id](CommandReply r) {
            gui->post([self, id, r = std::move(r)] { self->respond(id, r); });
        };
        ChannelSend channel = [gui, self = this](std::int64_t handler, std::string payload) {
            gui->post([self, handler, p = std::move(payload)] {
                Q_EMIT self->callback(handler, QString::fromStdString(p));
            });
        };
        if (run_updater_plugin_command(op.toStdString(), args, std::move(responder), std::move(channel))) return;
    } else if (plugin == "resources") {
        if (op == "close") {
            if (auto rid = args.find("rid"); rid != args.end() && rid->is_number_integer())
                close_updater_resource(rid->get<std::int64_t>());
            return respond(id, "null");
        }
    } else if (plugin == "opener") {
        if (op == "open_url") {
            const std::string url = str(args, "url");
            if (auto ok = check_opener_url(url); !ok) return respond(id, std::unexpected(ok.error()));
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
            return respond(id, "null");
        }
    } else if (plugin == "dialog") {
        if (op == "open") return open_dialog(id, args.value("options", json::Value::object()));
    } else if (plugin == "process") {
        if (op == "exit") {
            auto c = args.find("code");
            QApplication::exit(c != args.end() && c->is_number_integer() ? c->get<int>() : 0);
            return respond(id, "null");
        }
        if (op == "restart") {
            respond(id, "null");
            return restart_after_event_loop();
        }
    }
    respond(id, std::unexpected(command_not_found_text(key)));
}

CommandReply Bridge::window_command(const QString& op, const json::Value& args) {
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
        w->setWindowTitle(QString::fromStdString(str(args, "value")));
        return "null";
    }
    if (op == "set_focus") {
        w->show();
        w->raise();
        w->activateWindow();
        return "null";
    }
    if (op == "center") {
        if (auto* screen = w->screen()) {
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

void Bridge::open_dialog(int id, const json::Value& options) {
    auto* dialog = new QFileDialog(deps_.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(str(options, "title")));
    const bool directory = options.value("directory", false) == true;
    const bool multiple = options.value("multiple", false) == true;
    if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (auto d = str(options, "defaultPath"); !d.empty())
        dialog->setDirectory(QString::fromStdString(d));
    QStringList filters;
    if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
        for (const auto& filter : *f) {
            QStringList patterns;
            if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
                for (const auto& ext : *e)
                    if (ext.is_string())
                        patterns << "*." + QString::fromStdString(ext.get<std::string>());
            filters << QString::fromStdString(str(filter, "name")) + " (" + patterns.join(' ') + ")";
        }
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    connect(dialog, &QFileDialog::finished, this, [this, id, dialog, multiple](int result) {
        if (result != QDialog::Accepted) return respond(id, "null");
        const auto files = dialog->selectedFiles();
        if (multiple) {
            json::Value list = json::Value::array();
            for (const auto& f : files) list.push_back(f.toStdString());
            return respond(id, ok_json(list));
        }
        respond(id, files.isEmpty() ? std::string("null") : ok_json(files.first().toStdString()));
    });
    dialog->open();
}

}  // namespace qv::shell
