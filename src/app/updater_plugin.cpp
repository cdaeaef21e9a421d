/*
 * Runs the updater commands on the blocking pool and keeps their results between calls in two maps
 * under numeric ids. A check stores the updater together with the update it found; a download
 * copies that pair out and stores the path of the fetched package; an install copies the pair
 * again and takes the path out of its map. The page therefore has to call them in that order,
 * passing on the ids it was given. One mutex guards both maps and the id counter, and is held for
 * the map work alone, not while a check, download or install runs.
 */
#include "app/updater_plugin.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <charconv>

#include "app/command_args.h"
#include "runtime/runtime.h"
#include "updater/updater.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Progress is passed on in pieces of at least this size (and at the end), so
// a large package does not flood the page with one message per network read.
constexpr std::size_t kProgressStep = 256 * 1024;

// The updater stays with its update, so a later download or install uses the settings read at the
// check.
struct FoundUpdate {
    Updater updater;
    Update update;
};

std::mutex g_mutex;
// One counter feeds both maps, so an update and a package never share an id and
// close_updater_resource() can tell them apart by the id alone.
std::int64_t g_next_rid = 1;
std::map<std::int64_t, FoundUpdate> g_updates;
std::map<std::int64_t, fs::path> g_packages;

std::int64_t keep_update(FoundUpdate found) {
    std::lock_guard lock(g_mutex);
    // Storing and counting up happen under one lock, so two tasks finishing together cannot get
    // the same id.
    g_updates.emplace(g_next_rid, std::move(found));
    return g_next_rid++;
}

std::int64_t keep_package(fs::path file) {
    std::lock_guard lock(g_mutex);
    g_packages.emplace(g_next_rid, std::move(file));
    return g_next_rid++;
}

// Gives back a copy, so the caller can work for long without the lock even if the page closes the
// id meanwhile. The entry stays, since both download and install need it.
std::optional<FoundUpdate> find_update(std::int64_t rid) {
    std::lock_guard lock(g_mutex);
    auto it = g_updates.find(rid);
    if (it == g_updates.end()) return std::nullopt;
    return it->second;
}

// Moves the path out and drops the entry, so a package goes to one caller only: a second install
// or close with the same id finds nothing.
std::optional<fs::path> take_package(std::int64_t rid) {
    std::lock_guard lock(g_mutex);
    auto it = g_packages.find(rid);
    if (it == g_packages.end()) return std::nullopt;
    fs::path file = std::move(it->second);
    g_packages.erase(it);
    return file;
}

std::string invalid_rid_text(std::int64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// The ordered messages of one channel.
class ChannelWriter {
public:
    ChannelWriter(std::optional<std::int64_t> handler, ChannelSend send) : handler_(handler), send_(std::move(send)) {}
    void message(json::Value m) {
        // The end marker takes the next index after the last message: three messages are 0, 1 and
        // 2, and the end is 3. Without a handler everything is dropped.
        if (handler_) send_(*handler_, json::Value{{"index", index_++}, {"message", std::move(m)}}.dump());
    }
    void end() {
        if (handler_) send_(*handler_, json::Value{{"index", index_++}, {"end", true}}.dump());
    }

private:
    std::optional<std::int64_t> handler_;
    ChannelSend send_;
    std::int64_t index_ = 0;
};

// The page's channel for progress messages, "__CHANNEL__:<id>"; none when
// the call names none.
std::expected<std::optional<std::int64_t>, std::string> channel_of(const CommandArgs& args) {
    auto text = args.optional<std::string>("onEvent");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::int64_t>{};
    // Text without the prefix is cut at its full size, which leaves no digits and leads to the
    // same refusal as a bad number. "__CHANNEL__:42" gives 42, while "42" and "__CHANNEL__:42x"
    // are refused.
    const std::string_view digits = std::string_view(**text).substr(
        (*text)->starts_with(kChannelPrefix) ? kChannelPrefix.size() : (*text)->size());
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(args.invalid("onEvent", "invalid value: string \"" + **text +
                                                           "\", expected a channel \"__CHANNEL__:<id>\""));
    return std::optional<std::int64_t>(id);
}

CommandReply check() {
    auto updater = Updater::build(configured_updater_settings());
    if (!updater) return std::unexpected(updater.error());
    auto found = updater->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::string("null");
    const Update& u = **found;
    json::Value reply{{"rid", 0},
                      {"currentVersion", u.current_version},
                      {"version", u.version},
                      {"date", u.date ? json::Value(*u.date) : json::Value()},
                      {"body", u.body ? json::Value(*u.body) : json::Value()}};
    // Takes the place of the 0 above; an id is used up only when there is an update to keep.
    reply["rid"] = keep_update({*updater, u});
    return reply.dump();
}

CommandReply download(std::int64_t rid, ChannelWriter& channel) {
    auto found = find_update(rid);
    if (!found) return std::unexpected(invalid_rid_text(rid));
    // Bytes received but not yet reported. With chunks of 100 KiB the third one brings it to 300
    // KiB, so one message with 307200 goes out and the count restarts at 0.
    std::size_t pending = 0;
    auto flush = [&] {
        if (pending > 0) channel.message({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
    };
    // The callbacks hold references to locals of this function, so they may be called only until
    // download() returns.
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
        channel.message({{"event", "Started"},
                         {"data", {{"contentLength", length ? json::Value(*length) : json::Value()}}}});
    };
    events.progress = [&](std::size_t chunk) {
        pending += chunk;
        if (pending >= kProgressStep) flush();
    };
    events.finished = [&] {
        // The remainder below the step goes out first, so the reported lengths add up to the whole
        // before "Finished".
        flush();
        channel.message({{"event", "Finished"}});
    };
    auto file = found->updater.download(found->update, events);
    if (!file) return std::unexpected(file.error());
    return json::Value(keep_package(*file)).dump();
}

CommandReply install(std::int64_t update_rid, std::int64_t bytes_rid) {
    auto found = find_update(update_rid);
    if (!found) return std::unexpected(invalid_rid_text(update_rid));
    // Taken only after the update id proved valid, so a wrong one does not use up the package.
    // Once taken it is gone from the map, and another try after a failed install needs a new
    // download.
    auto package = take_package(bytes_rid);
    if (!package) return std::unexpected(std::string("Update.install called before Update.download"));
    if (auto r = found->updater.install(found->update, *package); !r) return std::unexpected(r.error());
    return std::string("null");
}

}  // namespace

bool close_updater_resource(std::int64_t rid) {
    if (auto file = take_package(rid)) {
        std::error_code ec;
        // The error code is dropped: the id counts as closed even when the file was already gone.
        fs::remove(*file, ec);
        return true;
    }
    // take_package() has released the mutex by now; locking it again while it was held would
    // deadlock.
    std::lock_guard lock(g_mutex);
    return g_updates.erase(rid) > 0;
}

bool run_updater_plugin_command(std::string_view op, const CommandCall& call, Responder respond,
                                ChannelSend channel) {
    // The arguments are read before any work starts, as strictly as every
    // other command's: a missing id or a value of the wrong kind is refused
    // with the shell's texts.
    const CommandArgs args(call);
    // Returns true because the command was recognised and has been answered; it must run before
    // `respond` is moved into a task.
    auto refuse = [&](std::string error) {
        respond(std::unexpected(std::move(error)));
        return true;
    };
    if (op == "check") {
        post_blocking([respond = std::move(respond)] { respond(check()); });
    } else if (op == "download") {
        auto rid = args.required<std::int64_t>("rid");
        if (!rid) return refuse(rid.error());
        auto handler = channel_of(args);
        if (!handler) return refuse(handler.error());
        post_blocking([rid = *rid, handler = *handler, respond = std::move(respond), channel = std::move(channel)] {
            ChannelWriter writer(handler, channel);
            CommandReply r = download(rid, writer);
            // Sent after a failed download too, and before the reply, so the channel is finished
            // by the time the page gets its answer.
            writer.end();
            respond(std::move(r));
        });
    } else if (op == "install") {
        auto update_rid = args.required<std::int64_t>("updateRid");
        if (!update_rid) return refuse(update_rid.error());
        auto bytes_rid = args.required<std::int64_t>("bytesRid");
        if (!bytes_rid) return refuse(bytes_rid.error());
        post_blocking([update_rid = *update_rid, bytes_rid = *bytes_rid, respond = std::move(respond)] {
            respond(install(update_rid, bytes_rid));
        });
    } else {
        return false;
    }
    return true;
}

void restart_into_current_program(char* const* argv) {
    // After an installed update the program's path holds the new
    // program, while /proc/self/exe still names the replaced one.
    const auto updated = program_to_restart();
    restart_process(updated ? updated->c_str() : "/proc/self/exe", argv);
}

}  // namespace qv
