/*
 * Plays up to a few videos and draws their latest pictures in the web view's own Qt Quick scene.
 * Players report from their threads, and each report is posted to this object's thread, where a
 * token tells whether its video is still open. A frame is stored in its slot, then a repaint picks
 * the visible slots, orders them and hands their pictures to one scene item. Page commands change
 * the slots, and a timer repaints while an opacity fade runs. The slots are therefore touched on
 * one thread only and need no lock.
 */
#include "shell/video_layer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QSGTexture>

#include "app/command_args.h"
#include "media/video_player.h"
#include "records/json.h"

namespace qv::shell {

namespace {

// About 60 repaints a second while a fade runs.
constexpr int kFadeTickMs = 16;
constexpr int kMaxFadeMs = 10'000;
constexpr size_t kMaxIdLength = 64;

std::string dump(const json::Value& v) { return v.dump(); }

// Behind a fading video: the page's own background colour. Opaque, it also
// makes the scene draw every frame's area afresh.
const QColor kBase(0x14, 0x2d, 0x42);

}  // namespace

// The pictures under the page, in the web view's scene below the page's own
// item. It takes no input.
class VideoItem : public QQuickItem {
public:
    struct Layer {
        QImage image;
        double opacity;
    };
    // Without ItemHasContents the scene would never call updatePaintNode. The negative z puts the
    // item behind siblings that have the default z of 0.
    explicit VideoItem(QQuickItem* parent) : QQuickItem(parent) {
        setFlag(ItemHasContents);
        setZ(-1);
    }
    // Replaces the whole set of pictures, bottom one first. The nodes are not rebuilt here but in
    // updatePaintNode, at the scene's next frame.
    void show_layers(std::vector<Layer> layers) {
        layers_ = std::move(layers);
        changed_ = true;
        update();
    }

protected:
    // Rebuilds the node tree from scratch when new layers have arrived and otherwise keeps the old
    // one. A changed size alone does not rebuild it, so the size has to be set along with a call
    // to show_layers, as VideoLayer::repaint does. Returning null after deleting the old tree
    // leaves the item with nothing to draw.
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        if (!changed_ && old) return old;
        changed_ = false;
        delete old;
        if (layers_.empty() || !window()) return nullptr;
        auto* root = new QSGNode;
        const QRectF area = boundingRect();
        auto* base = window()->createRectangleNode();
        base->setRect(area);
        base->setColor(kBase);
        root->appendChildNode(base);
        for (const auto& layer : layers_) {
            QSGTexture* texture = window()->createTextureFromImage(layer.image);
            if (!texture) continue;
            auto* image = window()->createImageNode();
            image->setTexture(texture);
            // The node frees its texture, so deleting the old tree above also releases the
            // textures of the previous pictures.
            image->setOwnsTexture(true);
            image->setRect(area);
            // The pictures already come in the view's device pixels, so no smoothing is needed.
            image->setFiltering(QSGTexture::Nearest);
            // A practically opaque picture goes in directly and spares the scene an opacity node.
            // VideoLayer::repaint uses the same limit to decide what covers the layers below.
            if (layer.opacity >= 0.999) {
                root->appendChildNode(image);
            } else {
                auto* fade = new QSGOpacityNode;
                fade->setOpacity(layer.opacity);
                fade->appendChildNode(image);
                root->appendChildNode(fade);
            }
        }
        return root;
    }

private:
    std::vector<Layer> layers_;
    bool changed_ = false;
};

VideoLayer::VideoLayer(QWidget* view) : QObject(view), view_(view) {
    clock_.start();
    fade_timer_.setInterval(kFadeTickMs);
    connect(&fade_timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.elapsed();
        bool running = false;
        // The timer stops itself once no slot is within its fade. The repaint after the loop still
        // runs on that last tick, and it draws the fade's final opacity.
        for (const auto& [id, s] : slots_)
            if (s.fade_ms > 0 && now - s.fade_start_ms < s.fade_ms) running = true;
        if (!running) fade_timer_.stop();
        repaint();
    });
}

VideoLayer::~VideoLayer() {
    // Gone with the view, while the view takes its children down: only the
    // players are stopped here (their threads end before what they report to);
    // the scene is not touched.
    slots_.clear();
}

void VideoLayer::close_all() {
    // The players' threads end before anything they report to goes.
    close_videos();
    // From here on an open is refused, since there is no resolver, and events still in the queue
    // have nobody to go to.
    deps_ = {};
}

void VideoLayer::close_videos() {
    slots_.clear();
    repaint();
}

// Converts the view's logical size to device pixels: 1280 x 720 at a ratio of 1.5 gives 1920 x
// 1080. Without a view the size is the invalid default of QSize.
QSize VideoLayer::device_size() const {
    if (!view_) return {};
    const double f = view_->devicePixelRatioF();
    return {static_cast<int>(std::lround(view_->width() * f)), static_cast<int>(std::lround(view_->height() * f))};
}

// Computes the opacity from the clock instead of storing it, so a late or missed tick does not
// slow a fade. Halfway through a 400 ms fade from 0 to 1, t is 0.5 and the result is 1 - 0.125 =
// 0.875.
double VideoLayer::opacity(const Slot& s, qint64 now_ms) const {
    if (s.fade_ms <= 0) return s.opacity_to;
    const double t = std::clamp(static_cast<double>(now_ms - s.fade_start_ms) / s.fade_ms, 0.0, 1.0);
    // The same ease-out the page's own fades use.
    const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
    return s.opacity_from + (s.opacity_to - s.opacity_from) * eased;
}

// Looks a slot up by token, not by id, because a page may reuse an id: reports from the earlier
// video then match no slot. With at most kMaxOpen slots a linear search is enough.
VideoLayer::Slot* VideoLayer::find(uint64_t token) {
    for (auto& [id, s] : slots_)
        if (s.token == token) return &s;
    return nullptr;
}

// Posts an event for the page to this object's thread. The name is kept as a bare pointer until
// the posted call runs, so callers must pass a string literal; the payload is moved along.
void VideoLayer::emit_event(uint64_t token, const char* name, std::string payload_json) {
    // Posted from the player's thread: the video may have been closed meanwhile.
    QMetaObject::invokeMethod(this, [this, token, name, payload = std::move(payload_json)] {
        if (!find(token) || !deps_.emit) return;
        deps_.emit(QStringLiteral("video://") + QLatin1String(name), QString::fromStdString(payload));
    }, Qt::QueuedConnection);
}

void VideoLayer::on_frame(uint64_t token, std::shared_ptr<const VideoFrame> frame) {
    Slot* s = find(token);
    if (!s || !frame) return;
    // The frame's pixels are shared with the player, which draws into another
    // buffer until this picture lets go of it.
    auto* keep = new std::shared_ptr<const VideoFrame>(std::move(frame));
    const VideoFrame& f = **keep;
    // The image wraps the frame's pixels without copying them. Its cleanup function deletes the
    // shared pointer when the last copy of the image goes, including copies held by the scene
    // item.
    QImage image(f.pixels.data(), f.width, f.height, f.stride, QImage::Format_RGB32,
                 [](void* p) { delete static_cast<std::shared_ptr<const VideoFrame>*>(p); }, keep);
    s->image = std::move(image);
    // A hidden video keeps its newest picture but causes no redraw. The second test covers the
    // start of a fade-in, when the opacity is still 0.
    if (opacity(*s, clock_.elapsed()) > 0 || s->opacity_to > 0) repaint();
}

// Gathers the visible pictures and passes them to the scene item, creating or replacing the item
// as needed. It is called after anything that changes a slot's picture, opacity or presence.
void VideoLayer::repaint() {
    const qint64 now = clock_.elapsed();
    std::vector<std::pair<const Slot*, double>> shown;
    for (const auto& [id, s] : slots_) {
        const double o = opacity(s, now);
        if (o > 0.001 && !s.image.isNull()) shown.emplace_back(&s, o);
    }
    // The video shown most recently lies on top.
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
    // Under a whole opaque picture nothing else shows.
    size_t first = 0;
    // Searches from the top for the highest opaque picture and drops what lies below it. With
    // opacities 1.0, 1.0 and 0.4 from the bottom, first becomes 1 and two pictures are drawn; if
    // none is opaque it stays 0 and all are drawn.
    for (size_t i = shown.size(); i-- > 0;)
        if (shown[i].second >= 0.999) {
            first = i;
            break;
        }
    std::vector<VideoItem::Layer> layers;
    for (size_t i = first; i < shown.size(); ++i) layers.push_back({shown[i].first->image, std::min(1.0, shown[i].second)});

    // The web engine makes a new scene for the page whenever the page's
    // renderer changes: the item follows into the current one.
    QQuickWidget* scene = nullptr;
    if (view_)
        for (auto* w : view_->findChildren<QQuickWidget*>())
            if (w->isVisible() && w->quickWindow()) scene = w;
    if (layers.empty() && !item_) return;
    // An item in another window's scene is deleted and made anew instead of being moved. item_ is
    // a QPointer, so it reads as null if the old scene has already destroyed the item.
    if (scene && (!item_ || item_->window() != scene->quickWindow())) {
        delete item_;
        item_ = new VideoItem(scene->quickWindow()->contentItem());
    }
    // With neither a scene nor an item the pictures stay in their slots, and the next repaint
    // tries again.
    if (!item_) return;
    // The scene's root item is not sized with the view: the video is.
    if (scene) item_->setSize(QSizeF(scene->size()));
    item_->setVisible(!layers.empty());
    // Also called with no layers, so that the item drops its old images and the players get those
    // buffers back.
    item_->show_layers(std::move(layers));
}

void VideoLayer::resized() {
    const QSize size = device_size();
    for (auto& [id, s] : slots_) s.player->set_size(size.width(), size.height());
    repaint();
}

// Runs one page command and returns its JSON result, or an error text. The id is checked before
// the command is looked at, so each one needs an id of 1 to 64 bytes.
CommandReply VideoLayer::command(const std::string& op, const CommandArgs& args) {
    auto id = args.required<std::string>("id");
    if (!id) return std::unexpected(id.error());
    if (id->empty() || id->size() > kMaxIdLength) return std::unexpected(std::string("invalid video id"));
    auto it = slots_.find(*id);

    if (op == "open") {
        auto src = args.required<std::string>("src");
        if (!src) return std::unexpected(src.error());
        // Opening an id again first closes its old video. That frees a place, so with four videos
        // open one of them can still be replaced.
        if (it != slots_.end()) {
            slots_.erase(it);
            repaint();
        }
        if (slots_.size() >= kMaxOpen) return std::unexpected("at most " + std::to_string(kMaxOpen) + " videos play at once");
        if (!deps_.resolve) return std::unexpected(std::string("videos cannot be played here"));
        const uint64_t token = next_token_++;
        // The slot is entered before the source is resolved because emit_event delivers only for a
        // token that find still knows. Without it the error event below would be dropped.
        Slot& slot = slots_[*id];
        slot.token = token;
        auto input = deps_.resolve(*src);
        if (!input) {
            // Reported like a file that cannot be decoded, so the page treats both alike.
            emit_event(token, "error", dump({{"id", *id}, {"message", input.error()}}));
            return "null";
        }
        QPointer<VideoLayer> self(this);
        const std::string name = *id;
        // These callbacks run off this object's thread, so they only build a payload and post it.
        // They hold the name by value, as the id argument is gone by the time they are called.
        VideoPlayerEvents events{
            .frame = [this, token](std::shared_ptr<const VideoFrame> f) {
                QMetaObject::invokeMethod(this, [this, token, f = std::move(f)]() mutable { on_frame(token, std::move(f)); },
                                          Qt::QueuedConnection);
            },
            .loaded = [this, token, name](double duration, int w, int h) {
                emit_event(token, "loaded", dump({{"id", name}, {"duration", duration}, {"width", w}, {"height", h}}));
            },
            .playing = [this, token, name](double time) {
                emit_event(token, "playing", dump({{"id", name}, {"time", time}}));
            },
            .error = [this, token, name](const std::string& message) {
                emit_event(token, "error", dump({{"id", name}, {"message", message}}));
            },
        };
        const QSize size = device_size();
        slot.player = std::make_unique<VideoPlayer>(std::move(*input), size.width(), size.height(), std::move(events));
        return "null";
    }
    // Closing an id that is not open succeeds too, so the page may close twice.
    if (op == "close") {
        if (it != slots_.end()) {
            slots_.erase(it);
            repaint();
        }
        return "null";
    }
    // Past this point a player exists. Asking for the state of a video without one is answered
    // with null, while the other commands fail.
    if (it == slots_.end() || !it->second.player) {
        if (op == "state") return "null";
        return std::unexpected("no video " + *id + " is open");
    }
    Slot& slot = it->second;
    VideoPlayer& player = *slot.player;
    // Reads a required number and refuses NaN and infinities before they reach the player.
    auto number = [&](const char* key) -> std::expected<double, std::string> {
        auto v = args.required<double>(key);
        if (!v) return std::unexpected(v.error());
        if (!std::isfinite(*v)) return std::unexpected(args.invalid(key, "not a finite number"));
        return *v;
    };
    if (op == "play") {
        auto rate = args.optional<double>("rate");
        if (!rate) return std::unexpected(rate.error());
        player.play(rate->value_or(1.0));
        return "null";
    }
    if (op == "pause") return dump({{"time", player.pause()}});
    if (op == "seek") {
        auto t = number("time");
        if (!t) return std::unexpected(t.error());
        player.seek(*t);
        return "null";
    }
    if (op == "rate") {
        auto r = number("rate");
        if (!r) return std::unexpected(r.error());
        player.set_rate(*r);
        return "null";
    }
    if (op == "show") {
        auto visible = args.required<bool>("visible");
        if (!visible) return std::unexpected(visible.error());
        auto fade = args.optional<double>("fadeMs");
        if (!fade) return std::unexpected(fade.error());
        const qint64 now = clock_.elapsed();
        // The new fade starts from the opacity on screen, so reversing one midway does not jump: a
        // fade-in hidden at 0.875 fades out from 0.875. It must be computed before the fields
        // below are overwritten, since opacity reads them.
        slot.opacity_from = opacity(slot, now);
        slot.opacity_to = *visible ? 1.0 : 0.0;
        slot.fade_start_ms = now;
        const double ms = fade->value_or(0);
        // The duration is limited to 0 through 10000 ms, so 60000 becomes 10000 and -5 becomes 0.
        // Zero or a non-finite value switches at once.
        slot.fade_ms = std::isfinite(ms) ? static_cast<int>(std::clamp(ms, 0.0, double(kMaxFadeMs))) : 0;
        // Only showing raises a video to the top; one being hidden keeps its place while it fades
        // out.
        if (*visible) slot.order = next_order_++;
        if (slot.fade_ms > 0 && !fade_timer_.isActive()) fade_timer_.start();
        repaint();
        return "null";
    }
    if (op == "state") {
        const auto st = player.state();
        return dump({{"time", st.time}, {"duration", st.duration}, {"paused", st.paused}});
    }
    return std::unexpected(std::string());
}

}  // namespace qv::shell
