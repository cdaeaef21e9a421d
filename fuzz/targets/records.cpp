// The stored and fetched record forms. The first byte picks the form, the
// rest is its JSON text. A record read from text must read the same from the
// parsed value (the command arguments' road), and what the writer makes of it
// must read back and write out unchanged.
#include <cstdlib>
#include <string>
#include <vector>

#include "records/accounts.h"
#include "records/crash_fix.h"
#include "records/game_records.h"
#include "records/instances.h"
#include "records/json.h"
#include "records/kevoui.h"
#include "records/media.h"
#include "records/mods.h"
#include "records/settings.h"
#include "records/skins.h"
#include "records/social.h"
#include "records/updates.h"
#include "support.h"

namespace {

namespace json = qv::json;

template <class T>
void check(std::string_view text) {
    const auto from_text = json::from_text<T>(text);
    if (!from_text) return;
    const std::string written = json::to_compact(*from_text);

    const auto value = json::parse(text);
    if (!value) std::abort();  // a record's text is JSON
    const auto from_value = json::from_value<T>(*value);
    if (!from_value || json::to_compact(*from_value) != written) std::abort();

    const auto again = json::from_text<T>(written);
    if (!again || json::to_compact(*again) != written) std::abort();
    const auto pretty = json::from_text<T>(json::to_pretty(*from_text));
    if (!pretty || json::to_compact(*pretty) != written) std::abort();
}

using Check = void (*)(std::string_view);
const std::vector<Check> kForms = {
    check<qv::Settings>,
    check<qv::InstancesConfig>,
    check<qv::AccountStore>,
    check<qv::XboxErrorResponse>,
    check<qv::ModsStore>,
    check<qv::ModBlacklist>,
    check<qv::SharedModpackPayload>,
    check<qv::CrashFixUndoStore>,
    check<qv::CrashAnalysisResponse>,
    check<qv::CrashFixCommand>,
    check<qv::UpdateManifest>,
    check<qv::VideoManifest>,
    check<qv::DownloadStateFile>,
    check<qv::BackgroundMedia>,
    check<qv::LibraryStore>,
    check<qv::OwnProfile>,
    check<qv::McProfileSkins>,
    check<qv::SessionProfile>,
    check<qv::SessionProfileResp>,
    check<qv::head_textures::TexturesPayload>,
    check<qv::search_textures::TexturesPayload>,
    check<qv::UsernameLookup>,
    check<qv::KevoUiInstallState>,
    check<qv::KevoUiExternalAppStore>,
    check<qv::VersionManifest>,
    check<qv::FabricProfile>,
    check<std::vector<qv::LoaderListEntry>>,
    check<qv::FriendUsernamePayload>,
    check<qv::LanPortPayload>,
    check<qv::JoinRequestResponsePayload>,
    check<qv::ModPresencePayload>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kForms[data[0] % kForms.size()](qv::fuzz::text(data + 1, size - 1));
    return 0;
}
