// Arms of the background, default-video and playback commands. The library
// and catalogue listings run on the command thread; everything that decodes,
// runs ffmpeg or uses the network runs as a task.
#include "app/command_args.h"
#include "app/commands.h"
#include "port/shell.h"
#include "media/backgrounds.h"
#include "media/default_video_commands.h"
#include "media/default_video_downloads.h"
#include "media/image_playback.h"
#include "media/version_tiles.h"
#include "media/video_playback.h"
#include "records/json.h"
#include "platform/unicode.h"
#include "records/media.h"

namespace qv {

namespace {

// A command whose one argument is a required string.
CommandArm with_text(std::string_view key, std::function<CommandReply(AppContext&, const std::string&)> body) {
    // The key is captured as a string_view, not copied, so it must outlive the command table; the
    // callers pass string literals. The body is moved into the arm and runs only when the argument
    // could be read. Otherwise the reader's error becomes the reply, so the caller gets one answer
    // on either path.
    return [key, body = std::move(body)](AppContext& app, const CommandCall& call, Responder respond) {
        auto v = CommandArgs(call).required<std::string>(key);
        if (!v) return respond(std::unexpected(v.error()));
        respond(body(app, *v));
    };
}

// Reads its argument as with_text does, but returns the reply instead of calling a responder. That
// is the shape async_arm wraps, so a body that must leave the command thread goes through here and
// one that may stay goes through with_text. The key must outlive the table here too.
TaskBody task_with_text(std::string_view key, std::function<CommandReply(AppContext&, const std::string&)> body) {
    return [key, body = std::move(body)](AppContext& app, const CommandCall& call) -> CommandReply {
        auto v = CommandArgs(call).required<std::string>(key);
        if (!v) return std::unexpected(v.error());
        return body(app, *v);
    };
}

// "prepareProxy": absent or null means true.
std::expected<bool, std::string> prepare_proxy_arg(const CommandCall& call) {
    // The reader's result has two layers: the outer one fails when the argument can't be read as a
    // bool, the inner one is empty when no value was given. Only the inner case gets the default.
    // An explicit false stays false, and a failed read is passed on rather than taken as true.
    auto v = CommandArgs(call).optional<bool>("prepareProxy");
    if (!v) return std::unexpected(v.error());
    return v->value_or(true);
}

}  // namespace

std::vector<CommandEntry> media_commands() {
    return {
        {"list_backgrounds", [](AppContext& app, const CommandCall&, Responder respond) {
             respond(reply_of(list_backgrounds(app.shell)));
         }},
        {"import_background_from_path", with_text("sourcePath", [](AppContext& app, const std::string& source) {
             return reply_of(import_background_from_path(app.shell, source));
         })},
        {"delete_background", with_text("path", [](AppContext&, const std::string& path) {
             return reply_of(delete_background(path));
         })},
        {"clear_custom_background", [](AppContext&, const CommandCall&, Responder respond) {
             respond(reply_of(clear_custom_background()));
         }},
        {"extract_background_accent", async_arm(task_with_text("path", [](AppContext&, const std::string& path) {
             // The accent is turned straight into JSON with no error branch, so the only error
             // this command itself can reply with is the one for a bad "path".
             return CommandReply(json::to_compact(extract_background_accent(path)));
         }))},
        {"list_default_videos", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(list_default_videos()));
         }},
        {"list_default_video_previews", [](AppContext& app, const CommandCall&, Responder respond) {
             respond(json::to_compact(list_default_video_previews(app.shell)));
         }},
        {"list_default_video_download_states", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(list_default_video_download_states()));
         }},
        {"prioritize_default_video_download", with_text("filename", [](AppContext& app, const std::string& name) {
             // Nothing is taken back from the call, so the reply says only that the request was
             // handed on, not that the download has begun or finished. The text "null" is the JSON
             // for an empty result.
             prioritize_default_video_download(app.shell, name);
             return CommandReply(std::string("null"));
         })},
        {"resolve_default_video_src", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             // The filename is read before prepareProxy, so a call with both arguments bad reports
             // the filename. Both are read before the resolver runs, and a malformed call
             // therefore starts no work.
             auto name = CommandArgs(call).required<std::string>("filename");
             if (!name) return std::unexpected(name.error());
             auto prepare = prepare_proxy_arg(call);
             if (!prepare) return std::unexpected(prepare.error());
             return reply_of(resolve_default_video_src(app.shell, *name, *prepare));
         })},
        {"ensure_default_video_poster", async_arm(task_with_text("filename", [](AppContext& app, const std::string& n) {
             return reply_of(ensure_default_video_poster(app.shell, n));
         }))},
        {"extract_default_video_accent", async_arm(task_with_text("filename", [](AppContext&, const std::string& n) {
             return CommandReply(json::to_compact(extract_default_video_accent(n)));
         }))},
        {"resolve_playback_video_src", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             // Takes the same steps as resolve_default_video_src but is keyed by "path" instead of
             // "filename". The two share prepare_proxy_arg, so a change to that default reaches
             // both commands.
             auto path = CommandArgs(call).required<std::string>("path");
             if (!path) return std::unexpected(path.error());
             auto prepare = prepare_proxy_arg(call);
             if (!prepare) return std::unexpected(prepare.error());
             return reply_of(resolve_playback_video_src(app.shell, *path, *prepare));
         })},
        {"resolve_playback_image_src", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             CommandArgs args(call);
             auto path = args.required<std::string>("path");
             if (!path) return std::unexpected(path.error());
             // A missing kind is not an error: the empty optional goes on to image_kind_from_text,
             // which decides what it stands for. Only a kind that can't be read as a string ends
             // the call here.
             auto kind = args.optional<std::string>("kind");
             if (!kind) return std::unexpected(kind.error());
             // Spaces around the path are trimmed here, at the call, so an all-blank path passes
             // the required check above and reaches cache_playback_image as an empty one.
             return reply_of(cache_playback_image(app.shell, trim(*path), image_kind_from_text(*kind)));
         })},
        {"fetch_version_tile_image", async_arm(task_with_text("url", [](AppContext&, const std::string& url) {
             return reply_of(fetch_version_tile_image(url));
         }))},
    };
}

}  // namespace qv
