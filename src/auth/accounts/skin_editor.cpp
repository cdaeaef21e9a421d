/*
 * Runs the skin and cape commands as straight sequences: take the active account, change the
 * services' profile or the local library, then end in load_skin_editor_core, which reads the
 * profile again and builds the answer from it. The first failing step ends the command with its
 * text. Steps already done stay done, so a skin can have changed although the command reports a
 * failed reload. Two finders are in use: find_active_skin gives the skin marked active or null,
 * while find_worn_skin falls back to the first one. No state is held here between calls.
 */
#include "auth/accounts/skin_editor.h"

#include "auth/accounts/account_store.h"
#include "auth/accounts/skin_library.h"
#include "auth/auth_text.h"
#include "auth/mojang/profile.h"
#include "auth/skin/head_icon.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "platform/base64.h"
#include "platform/utf8.h"
#include "records/json.h"

namespace qv {

namespace {

// A head icon, or the empty text when it cannot be made: a missing icon is
// filled in by a later rebuild of the state, never a failure of a command.
std::string head_icon_or_empty(std::string_view url) { return skin_head_data_url(url).value_or(std::string()); }

// Before a skin change: the skin marked active is saved under the player's
// name, so the change can be undone from the library.
std::expected<void, std::string> keep_worn_skin(const StoredAccount& account, const OwnProfile& profile) {
    // No skin marked active means there is nothing to keep. That counts as success, so the change
    // can still go ahead.
    const OwnedSkin* worn = find_active_skin(profile);
    if (worn == nullptr) return {};
    // For a skin already listed, the label is ignored, an empty icon leaves the stored one and
    // nullopt leaves a stored source uuid, so this call cannot wipe what the library knows.
    auto saved = upsert_saved_skin(account.id, account.username, worn->url, worn->variant,
                                   head_icon_or_empty(worn->url), std::nullopt);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

// `path` is joined to the base as it is, so it brings its own leading slash. Content headers are
// added later, together with the body they describe.
http::Request game_services_request(const StoredAccount& account, std::string method, std::string_view path) {
    http::Request req;
    req.method = std::move(method);
    req.url = endpoints()->game_services_base + std::string(path);
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Authorization", "Bearer " + account.mc_access_token}};
    return req;
}

// Appends to the header list, so the Authorization entry from game_services_request stays in
// place.
void set_json_body(http::Request& req, std::string body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
}

// Sends a change; a refused one fails with "{what} ({status}): {body}", the
// body empty when it could not be read.
std::expected<void, std::string> send_change(http::Request req, std::string_view what) {
    // Without a response the transport's own error is passed on. A response that is not ok gets
    // the text built below, with its body made valid UTF-8 and masked before it joins a message
    // that leaves this function.
    auto resp = send_service_request(std::move(req));
    if (!resp) return std::unexpected(resp.error());
    if (!resp->ok())
        return std::unexpected(std::string(what) + " (" + http_status_phrase(resp->status) +
                               "): " + auth::mask_secrets(utf8_lossy(resp->body.value_or(std::string()))));
    return {};
}

}  // namespace

std::expected<SkinEditorState, std::string> load_skin_editor_core(const StoredAccount& account) {
    auto profile = fetch_minecraft_profile(account.mc_access_token);
    if (!profile) return std::unexpected(profile.error());
    const OwnedSkin* worn = find_worn_skin(*profile);
    if (worn == nullptr) return std::unexpected(std::string(kNoActiveSkin));
    const OwnedCape* cape = find_active_cape(*profile);

    // Even a plain request for the state can therefore write the library. The returned list
    // already holds the worn skin and becomes saved_skins below without a second load.
    auto saved = upsert_saved_skin(account.id, account.username, worn->url, worn->variant,
                                   head_icon_or_empty(worn->url), std::nullopt);
    if (!saved) return std::unexpected(saved.error());

    SkinEditorState state;
    state.account_id = account.id;
    state.username = account.username;
    state.active_skin_url = worn->url;
    state.active_skin_variant = worn->variant;
    // Stays unset when no cape is marked active, which is no error, unlike a missing skin.
    if (cape != nullptr) state.active_cape = *cape;
    state.capes = profile->capes;
    state.saved_skins = std::move(*saved);
    return state;
}

std::expected<SkinEditorState, std::string> get_skin_editor_state() {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> save_skin_only(std::string_view url, std::string_view variant,
                                                           const std::optional<std::string>& source_username,
                                                           const std::optional<std::string>& source_uuid) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    // Made before upsert_saved_skin takes the library's lock, so other library changes do not wait
    // for the image.
    const std::string icon = head_icon_or_empty(url);
    const std::string& label = source_username ? *source_username : account->username;
    if (auto r = upsert_saved_skin(account->id, label, url, variant, icon, source_uuid); !r)
        return std::unexpected(r.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> rename_saved_skin(std::string_view skin_id, std::string_view new_label) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    // A new label on the worn skin survives the reload: load_skin_editor_core passes the player's
    // name again, but upsert_saved_skin keeps the label of a listed entry.
    if (auto r = rename_saved_skin_entry(account->id, skin_id, new_label); !r) return std::unexpected(r.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> remove_saved_skin(std::string_view skin_id) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    auto profile = fetch_minecraft_profile(account->mc_access_token);
    if (!profile) return std::unexpected(profile.error());
    // Without this refusal the entry would come straight back, because load_skin_editor_core lists
    // the worn skin again. The id picks the entry and its URL is compared with the profile's.
    if (const OwnedSkin* active = find_active_skin(*profile)) {
        auto listed = list_saved_skins(account->id);
        if (!listed) return std::unexpected(listed.error());
        for (const auto& s : *listed)
            if (s.id == skin_id && s.url == active->url) return std::unexpected(std::string(kCannotRemoveWornSkin));
    }
    if (auto r = delete_saved_skin(account->id, skin_id); !r) return std::unexpected(r.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> upload_skin(std::string_view data_base64, std::string_view variant,
                                                        std::string_view label) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    // Decoded before the profile is fetched or anything is saved or sent, so malformed text fails
    // with no change made.
    auto png = base64::decode(data_base64);
    if (!png) return std::unexpected("Invalid skin file: " + png.error());
    auto before = fetch_minecraft_profile(account->mc_access_token);
    if (!before) return std::unexpected(before.error());
    // Has to come before the upload: afterwards the profile names the new skin as active, and the
    // old one could no longer be told from it.
    if (auto r = keep_worn_skin(*account, *before); !r) return std::unexpected(r.error());

    http::MultipartForm form;
    form.add_text("variant", variant);
    form.add_file("file", "skin.png", "image/png", *png);
    auto req = game_services_request(*account, "POST", "/minecraft/profile/skins");
    // The type names the boundary that separates the parts of the body, so both are taken from the
    // same form, after its last part was added.
    req.headers.emplace_back("Content-Type", form.content_type());
    req.body = form.body();
    if (auto r = send_change(req, "Could not upload skin"); !r) return std::unexpected(r.error());

    // The services named the new texture; that URL is the one to keep.
    auto after = fetch_minecraft_profile(account->mc_access_token);
    if (!after) return std::unexpected(after.error());
    const OwnedSkin* worn = find_worn_skin(*after);
    if (worn == nullptr) return std::unexpected(std::string(kNoActiveSkin));
    // If this URL is already listed, its entry keeps the old label and `label` has no effect.
    if (auto r = upsert_saved_skin(account->id, label, worn->url, variant, head_icon_or_empty(worn->url),
                                   std::nullopt);
        !r)
        return std::unexpected(r.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> apply_skin(std::string_view url, std::string_view variant,
                                                       const std::optional<std::string>& source_username,
                                                       const std::optional<std::string>& source_uuid) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    auto before = fetch_minecraft_profile(account->mc_access_token);
    if (!before) return std::unexpected(before.error());
    if (auto r = keep_worn_skin(*account, *before); !r) return std::unexpected(r.error());

    auto req = game_services_request(*account, "POST", "/minecraft/profile/skins");
    set_json_body(req, json::to_compact(SkinChangeBody{std::string(url), std::string(variant)}));
    if (auto r = send_change(req, "Could not set skin"); !r) return std::unexpected(r.error());

    const std::string& label = source_username ? *source_username : account->username;
    // Reached only once the services accepted the change, so a refused skin is not listed. The
    // caller's URL serves here; upload_skin has to learn its URL from the profile first.
    if (auto r = upsert_saved_skin(account->id, label, url, variant, head_icon_or_empty(url), source_uuid); !r)
        return std::unexpected(r.error());
    return load_skin_editor_core(*account);
}

std::expected<SkinEditorState, std::string> apply_cape(const std::optional<std::string>& cape_id) {
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    // An id is sent with PUT and a JSON body; no id sends DELETE to the same path without a body.
    // Nothing is saved beforehand, as the capes in the state come from the profile and not from
    // the library.
    if (cape_id) {
        auto req = game_services_request(*account, "PUT", "/minecraft/profile/capes/active");
        set_json_body(req, json::to_compact(CapeChangeBody{*cape_id}));
        if (auto r = send_change(req, "Could not activate cape"); !r) return std::unexpected(r.error());
    } else {
        auto req = game_services_request(*account, "DELETE", "/minecraft/profile/capes/active");
        if (auto r = send_change(req, "Could not disable cape"); !r) return std::unexpected(r.error());
    }
    return load_skin_editor_core(*account);
}

}  // namespace qv
