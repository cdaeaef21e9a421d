#pragma once
// The background video drawn by the window itself, under the page.
//
// Where the window is drawn by the CPU, the web engine would scale and
// composite every frame of a playing video again together with the page
// (several times what decoding it costs). Here each frame is decoded once,
// scaled once to the window's size on the player's thread and drawn in the
// web view's own scene, under the page's picture: the page is transparent
// where the video shows and holds still, so it costs nothing per frame.
// (A widget under the web view would not show: the web engine marks its
// drawing widget opaque whenever the page's renderer reports a background.)
// The page drives the players with the "video"
// shell commands and hears "video://loaded", "video://playing" and
// "video://error".
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QObject>
#include <QWidget>

#include "port/command_reply.h"
#include "platform/video_decoder.h"

namespace qv {
class CommandArgs;
class VideoPlayer;
struct VideoFrame;
}  // namespace qv

namespace qv::shell {

class VideoItem;

class VideoLayer : public QObject {
public:
    struct Deps {
        // The bytes behind a source as the page names it; the refusal's text otherwise.
        std::function<std::expected<VideoInput, std::string>(const std::string& src)> resolve;
        // "video://<name>" with its JSON payload, to the page.
        std::function<void(const QString& event, const QString& payload_json)> emit;
    };

    // At most this many videos are open at once.
    static constexpr size_t kMaxOpen = 4;

    // `view`: the web view whose scene the video is drawn in.
    explicit VideoLayer(QWidget* view);
    ~VideoLayer() override;
    void set_deps(Deps deps) { deps_ = std::move(deps); }
    // The window's size changed (device pixels follow from the view).
    void resized();
    // Stops every player and forgets the page's side.
    void close_all();
    // Stops every player: the page that opened them is going (a reload, the
    // program's restart); a page never closes its videos on the way out.
    void close_videos();

    // One "video" command: open, play, pause, seek, rate, show, close, state.
    CommandReply command(const std::string& op, const CommandArgs& args);

private:
    struct Slot {
        std::unique_ptr<VideoPlayer> player;
        uint64_t token = 0;
        QImage image;
        double opacity_from = 0, opacity_to = 0;
        qint64 fade_start_ms = 0;
        int fade_ms = 0;
        uint64_t order = 0;
    };
    double opacity(const Slot& s, qint64 now_ms) const;
    void on_frame(uint64_t token, std::shared_ptr<const VideoFrame> frame);
    void emit_event(uint64_t token, const char* name, std::string payload_json);
    Slot* find(uint64_t token);
    QSize device_size() const;
    // Hands the shown pictures to the scene's item (made or moved into the
    // view's current scene first); none shown: the item hides.
    void repaint();

    Deps deps_;
    QPointer<QWidget> view_;
    QPointer<VideoItem> item_;
    std::map<std::string, Slot> slots_;
    uint64_t next_token_ = 1;
    uint64_t next_order_ = 1;
    QElapsedTimer clock_;
    QTimer fade_timer_;
};

}  // namespace qv::shell
