#pragma once
// The page's one native object on the web channel. The page calls
// `invoke(id, cmd, argsJson)`; answers come back as `reply`, events as
// `event`, both always emitted on the GUI thread in the order they were
// produced.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/dispatcher.h"
#include "shell/command_thread.h"
#include "shell/gui_post.h"

class QWidget;
class QWebEnginePage;

namespace qv {
class CommandArgs;
}

namespace qv::shell {

struct OpenDialogOptions;

// Where an event is addressed, or which sources a listener wants.
struct EventTarget {
    enum class Kind { Any, AnyLabel, Window } kind = Kind::Any;
    QString label;
};

class Bridge : public QObject {
    Q_OBJECT
public:
    struct Deps {
        AppContext* app;             // for the application's commands
        QWidget* window;             // the window whose page this bridge serves
        QWebEnginePage* page;        // to tell local pages from remote ones
        QString label;               // that window's label
    };
    explicit Bridge(Deps deps, QObject* parent = nullptr);
    ~Bridge() override;

    // Event delivery, GUI thread only. Listeners whose target does not take
    // an event addressed to `target` do not see it.
    void deliver_event(const QString& event, const QString& payload_json,
                       const EventTarget& target = {});

    // Safe from any thread; keeps the emit order.
    GuiPost& gui() { return *gui_; }

    // Links given at start or by a second start, for the page's query.
    void set_current_deep_links(QStringList links) { current_links_ = std::move(links); }

    // Events the page emits for the native side.
    std::function<void(const std::string& event, const std::string& payload_json)> page_event_sink;

    // Called on the GUI thread as each command of the page arrives.
    std::function<void()> on_command;

public Q_SLOTS:
    void invoke(int id, const QString& cmd, const QString& args_json);

Q_SIGNALS:
    void reply(int id, bool ok, const QString& json);
    // `listeners_json` is a JSON array of [eventId, handlerId] pairs.
    void event(const QString& name, const QString& payload_json, const QString& listeners_json);
    // A message for one page callback (the messages of a channel).
    void callback(qlonglong handler, const QString& payload_json);

private:
    void respond(int id, const CommandReply& r);
    void invoke_checked(int id, const QString& cmd, const QString& args_json);
    // The reply of a shell command; none when it answers later itself.
    std::optional<CommandReply> run_plugin(int id, const QString& cmd, const CommandCall& call);
    CommandReply window_command(const QString& op, const CommandArgs& args);
    void open_dialog(int id, const OpenDialogOptions& options);

    Deps deps_;
    std::shared_ptr<GuiPost> gui_;
    std::unique_ptr<CommandThread> commands_;
    struct Listener {
        QString event;
        int handler;
        EventTarget target;
    };
    std::map<int, Listener> listeners_;
    int next_event_id_ = 1;
    QStringList current_links_;
};

}  // namespace qv::shell
