/*
 * Answers the in-game mod's HTTP requests and turns many of them into page events.
 * handle_lan_ipc_request cuts the query off the target, finds the path in a table built on first
 * use, checks the method and runs the stored handler. Handlers that need a JSON body get it
 * through extract or extract_value, which give a usable value or a rejection text for a 400 reply,
 * and then emit an event. The others answer from the social caches or with a fixed reply. A
 * success status for an action says that the event was emitted, not that the page has acted on it.
 */
#include "social/lan_ipc_routes.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <unordered_map>

#include "records/social.h"
#include "social/host_relay.h"
#include "social/kevoui_contact.h"
#include "social/social_caches.h"
#include "social/world_invite_log.h"
#include "platform/unicode.h"

namespace qv {

namespace {

using Body = std::expected<std::string, std::string>;  // the first JSON value's text, or the rejection

LanIpcReply empty(unsigned status) { return {status, "", "", ""}; }
LanIpcReply text(unsigned status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body), ""}; }
LanIpcReply json_reply(std::string body) { return {200, "application/json", std::move(body), ""}; }

void log_event(Shell& shell, const std::string& line) { emit_lan_ipc_log(shell, line); }

// ------------------------------------------------------------ body extraction

bool json_content_type(const std::optional<std::string>& ct) {
    if (!ct) return false;
    for (unsigned char c : *ct)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    std::string_view v = *ct;
    // Parameters are cut off: "application/json; charset=utf-8" leaves "application/json". Without
    // a semicolon find gives npos and the whole text stays.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    auto slash = v.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = v.substr(0, slash), sub = v.substr(slash + 1);
    if (!ascii_iequals(type, "application") || sub.empty()) return false;
    std::string lower = to_lower(sub);
    // The suffix needs a name before it: "problem+json" passes, while a bare "+json" is exactly 5
    // characters long and fails.
    return lower == "json" || (lower.size() > 5 && lower.ends_with("+json"));
}

// The text of the first JSON value in `s` (whitespace before it skipped);
// none when the text ends before the value does. The value's syntax is
// checked by the parser afterwards.
std::optional<std::string_view> first_value(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i == s.size()) return std::nullopt;
    const size_t start = i;
    if (s[i] == '{' || s[i] == '[' || s[i] == '"') {
        int depth = 0;
        bool in_string = false;
        // Counts brackets outside strings until the outermost one closes. In {"a":"}"} x the brace
        // inside the string is passed over, the next one brings depth from 1 to 0, and the rest
        // after it is ignored. The kinds of bracket are not matched here: [1} is cut out as a
        // value and left to the parser.
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (in_string) {
                // Skips the escaped character, so that \" does not end the string.
                if (c == '\\') ++i;
                else if (c == '"') {
                    in_string = false;
                    // A string at depth 0 is itself the whole value; inside an object or array the
                    // scan goes on.
                    if (depth == 0) return s.substr(start, i + 1 - start);
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return s.substr(start, i + 1 - start);
                if (depth < 0) return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // A literal (true, false, null) or a number: its own characters only.
    const bool word = (s[i] >= 'a' && s[i] <= 'z');
    // The run stops at the first foreign character: 12,5 gives 12. A run such as nullx is taken
    // whole and left to the parser. A value that starts with any other character, such as a comma,
    // gives an empty run and so no value.
    auto part = [&](char c) {
        return word ? (c >= 'a' && c <= 'z') : ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E');
    };
    while (i < s.size() && part(s[i])) ++i;
    if (i == start) return std::nullopt;
    return s.substr(start, i - start);
}

constexpr const char* kWrongType = "Expected request with `Content-Type: application/json`";
constexpr const char* kUnbuffered = "Failed to buffer the request body";
constexpr const char* kSyntax = "Failed to parse the request body as JSON";
constexpr const char* kData = "Failed to deserialize the JSON body into the target type";

// The body as one well-formed JSON value, or the rejection text.
std::expected<json::Value, std::string> extract_value(const LanIpcRequest& req, std::string_view& text) {
    // The order decides which text is reported when several things are wrong: content type first,
    // then an unreadable body, then syntax.
    if (!json_content_type(req.content_type)) return std::unexpected(std::string(kWrongType));
    if (req.body_unreadable) return std::unexpected(std::string(kUnbuffered));
    auto v = first_value(req.body);
    if (!v) return std::unexpected(std::string(kSyntax));
    auto parsed = json::parse(*v);
    if (!parsed) return std::unexpected(std::string(kSyntax));
    // A view into req.body, set only on success; it must not outlive the request.
    text = *v;
    return std::move(*parsed);
}

// Reads the body in two passes, so that the reply can tell text that is not JSON from JSON that
// does not fit the record T.
template <class T>
std::expected<T, std::string> extract(const LanIpcRequest& req) {
    std::string_view text;
    auto v = extract_value(req, text);
    if (!v) return std::unexpected(v.error());
    auto rec = json::from_text<T>(text);  // from the text: a repeated key is an error
    // The value alone was read, so "trailing characters" can only mean a
    // positional body with more elements than the record has fields: that is
    // bad syntax for the record, not a value of the wrong type.
    if (!rec) return std::unexpected(std::string(rec.error().starts_with("trailing characters") ? kSyntax : kData));
    return std::move(*rec);
}

// ------------------------------------------------------------ handlers

using Handler = std::function<LanIpcReply(Shell&, const LanIpcRequest&)>;

LanIpcReply handle_lan_opened(Shell& shell, const LanIpcRequest& req) {
    std::cout << "[LAUNCHER REQ] Received raw request on /lan!" << std::endl;
    auto body = extract<LanPortPayload>(req);
    if (!body) {
        std::string m = "[LAN IPC] /lan JSON parse error: " + body.error();
        std::cerr << m << std::endl;
        log_event(shell, m);
        return text(400, m);
    }
    log_event(shell, "[LAN IPC] Empfangen: world_name=\"" + body->world_name + "\", port=" + std::to_string(body->port));
    // Stored before the event goes out, so that a page which starts the host relay in answer to it
    // finds the port.
    store_lan_port(body->port);
    shell.emit("minecraft-lan-opened", json::to_compact(*body));
    log_event(shell, "[LAN IPC] Event minecraft-lan-opened an Frontend gesendet.");
    return empty(200);
}

LanIpcReply handle_mod_presence(Shell& shell, const LanIpcRequest& req) {
    auto body = extract<ModPresencePayload>(req);
    if (!body) return text(400, "[LAN IPC] /presence JSON parse error: " + body.error());
    shell.emit("mod-presence", json::to_compact(*body));
    return empty(200);
}

LanIpcReply handle_diagnose_status(Shell& shell, const LanIpcRequest&) {
    std::cout << "[LAUNCHER REQ] Received raw request on /diagnose-status!" << std::endl;
    // Event payloads are JSON text, so a plain string carries its own quotes.
    shell.emit("mod-diagnose-status", "\"queued\"");
    log_event(shell, "[LAN IPC] Event mod-diagnose-status an Frontend gesendet (status-check queued)");
    return {202, "application/json", R"({"msg_type":"status-check","ok":true,"status":"queued"})", ""};
}

LanIpcReply handle_friends_poll(Shell& shell, const LanIpcRequest&) {
    // Each poll also tells the page whether the cache was empty. The reply does not wait for a
    // refresh; it holds what the cache has at this moment.
    shell.emit("mod-refresh-friends", friends_cache_is_empty() ? "\"empty-cache\"" : "\"poll\"");
    return json_reply(json::to_compact(friends_cache_snapshot()));
}

LanIpcReply handle_presence_online(Shell&, const LanIpcRequest&) {
    return json_reply(json::to_compact(presence_roster_snapshot()));
}

LanIpcReply handle_notifications(Shell&, const LanIpcRequest&) {
    return json_reply(json::to_compact(ModNotificationsReply{drain_mod_notifications()}));
}

LanIpcReply handle_chat_conversations(Shell&, const LanIpcRequest&) {
    return json_reply(json::to_compact(chat_conversations_snapshot()));
}

// Form decoding of a query component: "+" is a blank, %XX a byte; invalid
// UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view s) {
    // All bytes are decoded before the UTF-8 check, because one character may be spread over
    // several escapes: %C3%A4 becomes the two bytes of U+00E4. A percent sign without two hex
    // digits after it stays as it is, so "100%" is unchanged.
    std::string raw;
    for (size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (s[i] == '+') raw += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            raw += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else raw += s[i];
    }
    // Replace invalid UTF-8 sequences.
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // The sequence length from the lead byte's top bits; 0 marks a byte that cannot start a
        // character, such as a stray continuation byte.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = n > 0 && i + n <= raw.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            // Keeps the lead byte's payload bits, then adds six from each following byte. For C3
            // A4 that is 3 << 6 | 0x24 = 0xE4.
            char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
            // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms:
            // C0 AF decodes to 0x2F, below the 0x80 required for two bytes.
            static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(raw, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Steps one byte only, so that a good character after a broken lead survives: C3 41
            // gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

LanIpcReply handle_chat_history(Shell&, const LanIpcRequest& req) {
    std::string conversation;
    std::optional<std::string> before;
    std::optional<std::string> limit_text;
    auto q = req.target.find('?');
    if (q != std::string::npos) {
        std::string_view query = std::string_view(req.target).substr(q + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            // Passes over the gap in "a=1&&b=2".
            if (pair.empty()) continue;
            auto eq = pair.find('=');
            std::string key = form_decode(pair.substr(0, eq));
            // A key without "=" gets an empty value, so a bare "before_id" sets before to an empty
            // string rather than leaving it unset. When a key is repeated, the last one wins.
            std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
            if (key == "conversation_id") conversation = value;
            else if (key == "before_id") before = value;
            else if (key == "limit") limit_text = value;
        }
    }
    // Stays in force when limit is missing or is not a whole number that fits 64 bits.
    uint64_t limit = 80;
    if (limit_text) {
        std::string_view t = *limit_text;
        // A literal "+" in the query has already become a blank, so limit=+5 fails the digit test
        // and gives 80; limit=%2B5 arrives as "+5" and gives 5.
        if (t.starts_with('+')) t.remove_prefix(1);
        bool ok = !t.empty();
        uint64_t v = 0;
        for (char c : t) {
            // Tests for overflow before multiplying. The largest value ends in 1615: with v at
            // 1844674407370955161 a further 5 still fits, while a 6 lowers the bound to
            // 1844674407370955160 and is refused.
            if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (ok) limit = v;
    }
    return json_reply(json::to_compact(chat_history_page(conversation, before, limit)));
}

// The friend actions: one event "mod-friend-action" {action, username}.
Handler friend_action(std::string path, std::string action) {
    // Captures copies, because the handler is kept in the route table long after this call has
    // returned.
    return [path, action](Shell& shell, const LanIpcRequest& req) {
        std::cout << "[LAUNCHER REQ] Received raw request on " << path << "! (ws msg_type=" << action << ")"
                  << std::endl;
        auto body = extract<FriendUsernamePayload>(req);
        if (!body) {
            std::string m = "[LAN IPC] " + path + " JSON parse error: " + body.error();
            std::cerr << m << std::endl;
            log_event(shell, m);
            return text(400, m);
        }
        std::string name(trim(body->username));
        log_event(shell, "[LAN IPC] " + path + " Empfangen: username=\"" + name + "\" → " + action);
        // Checked after trimming, so a name of blanks alone is refused too.
        if (name.empty()) {
            std::string m = "[LAN IPC] " + path + " rejected — empty username";
            log_event(shell, m);
            return text(400, m);
        }
        shell.emit("mod-friend-action", json::to_compact(ModFriendActionEvent{action, name}));
        log_event(shell, "[LAN IPC] Event mod-friend-action an Frontend (" + action + " → " + name + ")");
        return empty(200);
    };
}

// The chat and group actions: any JSON body, passed on as "mod-chat-action".
Handler chat_action(std::string action) {
    return [action](Shell& shell, const LanIpcRequest& req) {
        // Only the parsed value is passed on. No record is imposed on it, so the receiver of the
        // event has to check the fields itself.
        std::string_view ignored;
        auto body = extract_value(req, ignored);
        if (!body) return text(400, "chat JSON parse error: " + body.error());
        shell.emit("mod-chat-action", json::to_compact(ModChatActionEvent{action, std::move(*body)}));
        return empty(202);
    };
}

// The world-invite and join notices: "mod-<route>" {username}.
Handler username_event(std::string route) {
    return [route](Shell& shell, const LanIpcRequest& req) {
        // For route "request-join" the path is "/request-join" and the event "mod-request-join",
        // so renaming a route also renames its event.
        const std::string path = "/" + route, event = "mod-" + route;
        const bool invite = route == "invite-to-world", accept = route == "accept-world-invite";
        if (invite) std::cout << "[LAUNCHER REQ] Received raw request on /invite-to-world!" << std::endl;
        auto body = extract<FriendUsernamePayload>(req);
        if (!body) {
            std::string m = "[LAN IPC] " + path + " JSON parse error: " + body.error();
            if (invite) {
                std::cerr << m << std::endl;
                log_event(shell, m);
            }
            return text(400, m);
        }
        std::string name(trim(body->username));
        if (name.empty()) {
            if (!invite) return text(400, "empty username");
            std::string m = "[LAN IPC] /invite-to-world rejected — empty username";
            log_event(shell, m);
            return text(400, m);
        }
        // The result of the log write is dropped on purpose, so that a failed write does not hold
        // back the event.
        if (accept)
            (void)append_world_invite_log("INFO", "IPC accept-world-invite from mod → emit frontend (" + name + ")",
                                          std::nullopt);
        shell.emit(event, json::to_compact(ModUsernameEvent{name}));
        if (invite) log_event(shell, "[LAN IPC] Event mod-invite-to-world an Frontend (" + name + ")");
        else log_event(shell, "[LAN IPC] Event " + event + " (" + name + ")");
        return empty(200);
    };
}

LanIpcReply handle_respond_join_request(Shell& shell, const LanIpcRequest& req) {
    auto body = extract<JoinRequestResponsePayload>(req);
    if (!body) return text(400, "[LAN IPC] /respond-join-request JSON parse error: " + body.error());
    std::string name(trim(body->username));
    if (name.empty()) return text(400, "empty username");
    // The record is built anew so that the trimmed name goes out, not the one received.
    shell.emit("mod-respond-join-request", json::to_compact(JoinRequestResponsePayload{name, body->accept}));
    log_event(shell, "[LAN IPC] Event mod-respond-join-request (" + name + " accept=" +
                         (body->accept ? "true" : "false") + ")");
    return empty(200);
}

struct Route {
    bool get;  // GET (and HEAD), else POST
    Handler handler;
};

const std::unordered_map<std::string, Route>& routes() {
    // Built once, under the language's guarantee for static locals, and only read afterwards, so
    // lookups need no lock.
    static const std::unordered_map<std::string, Route> table = [] {
        std::unordered_map<std::string, Route> t;
        // With twin set, the path is also entered with a slash at its end. That entry has to come
        // first, since the second one moves path and h away.
        auto add = [&](std::string path, bool twin, bool get, Handler h) {
            if (twin) t.emplace(path + "/", Route{get, h});
            t.emplace(std::move(path), Route{get, std::move(h)});
        };
        add("/lan", true, false, handle_lan_opened);
        add("/presence", true, false, handle_mod_presence);
        add("/diagnose-status", true, true, handle_diagnose_status);
        add("/friends", true, true, handle_friends_poll);
        add("/presence-online", true, true, handle_presence_online);
        add("/notifications", true, true, handle_notifications);
        // The chat and group paths have no slash twin, so "/chat/history/" gets a 404.
        add("/chat/conversations", false, true, handle_chat_conversations);
        add("/chat/history", false, true, handle_chat_history);
        add("/send-request", true, false, friend_action("/send-request", "send-request"));
        // An alias: it shares the action of /send-request and also appears under that path in the
        // handler's log lines. /unblock-friend below does the same with /unblock-user.
        add("/add-friend", true, false, friend_action("/send-request", "send-request"));
        add("/accept-request", true, false, friend_action("/accept-request", "accept-request"));
        add("/block-user", true, false, friend_action("/block-user", "block-user"));
        add("/unblock-user", true, false, friend_action("/unblock-user", "unblock-user"));
        add("/unblock-friend", true, false, friend_action("/unblock-user", "unblock-user"));
        add("/remove-friend", true, false, friend_action("/remove-friend", "remove-friend"));
        for (const char* a : {"send", "edit", "delete", "forward"})
            add(std::string("/chat/") + a, false, false, chat_action(std::string("chat-") + a));
        for (const char* a : {"create", "invite", "leave", "kick", "set-perms"})
            add(std::string("/group/") + a, false, false, chat_action(std::string("group-") + a));
        for (const char* r :
             {"invite-to-world", "accept-world-invite", "reject-world-invite", "revoke-world-invite", "request-join"})
            add(std::string("/") + r, true, false, username_event(r));
        add("/respond-join-request", true, false, handle_respond_join_request);
        return t;
    }();
    return table;
}

// Accepts a listed path with at most one slash after it: "/lan/" is one longer than "/lan" and
// ends in a slash, while "/lanx" and "/lan//" fail.
bool stamped(std::string_view p) {
    for (std::string_view s : {"/lan", "/friends", "/presence", "/notifications", "/presence-online"})
        if (p == s || (p.size() == s.size() + 1 && p.starts_with(s) && p.back() == '/')) return true;
    return false;
}

// Paths whose GET requests are kept out of the request log on standard output.
bool polled(std::string_view p) {
    for (std::string_view s : {"/friends", "/friends/", "/presence-online", "/presence-online/", "/notifications",
                               "/notifications/"})
        if (p == s) return true;
    return false;
}

std::string debug_content_type(const std::optional<std::string>& ct) {
    if (!ct) return "None";
    std::string out = "Some(\"";
    // Holds the longest escape, a backslash, an x, two hex digits and the closing zero: 5 of 8
    // bytes. The unsigned loop variable keeps it to two digits.
    char hex[8];
    for (unsigned char c : *ct) {
        if (c == '"') out += "\\\"";
        else if (c != '\t' && (c < 32 || c > 126)) {
            std::snprintf(hex, sizeof hex, "\\x%x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\")";
}

}  // namespace

// to_compact turns the line into a quoted JSON string, so quotes and line breaks in it cannot
// break the payload.
void emit_lan_ipc_log(Shell& shell, const std::string& line) { shell.emit("lan-ipc:log", json::to_compact(line)); }

LanIpcReply handle_lan_ipc_request(Shell& shell, const LanIpcRequest& req) {
    // Without a "?" find gives npos and the path is the whole target.
    std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
    if (path.empty()) path = "/";
    // Stamped before the route and method checks, so a request that ends in a 405 counts as
    // contact as well.
    if (stamped(path)) kevoui_last_contact_ms().store(unix_time_ms());
    if (!(req.method == "GET" && polled(path)))
        std::cout << "[LAUNCHER REQ] " << req.method << " " << req.target
                  << " (content-type=" << debug_content_type(req.content_type) << ")" << std::endl;

    const auto& table = routes();
    auto it = table.find(std::string(path));
    if (it == table.end()) {
        std::string m = "[LAUNCHER REQ] Unmatched " + req.method + " " + req.target +
                        " — expected /lan, /friends, /presence-online, /notifications, /presence, /invite-to-world, "
                        "/accept-world-invite, /reject-world-invite, /revoke-world-invite, /request-join, "
                        "/respond-join-request, /send-request, /accept-request, /block-user, /unblock-user, "
                        "/remove-friend, /diagnose-status";
        std::cerr << m << std::endl;
        std::cout << m << std::endl;
        return text(404, m);
    }
    const Route& route = it->second;
    // HEAD runs the same handler as GET, with the same events and other effects.
    const bool allowed = route.get ? (req.method == "GET" || req.method == "HEAD") : req.method == "POST";
    if (!allowed) {
        LanIpcReply r = empty(405);
        r.allow = route.get ? "GET,HEAD" : "POST";
        return r;
    }
    return route.handler(shell, req);
}

}  // namespace qv
