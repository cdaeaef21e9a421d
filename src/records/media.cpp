/*
 * Holds the JSON layouts of the background and default-video records, and the text of a download
 * status. The two stored files are read and written through the json templates, which follow the
 * tables below from record to record: a DownloadStateFile leads to its FileDownloadState values
 * and these to the DownloadStatus names. The stored records give every field a default, so partial
 * text still reads. Replies and events use required fields instead, and settle for each optional
 * value whether none becomes null or drops the key. All tables are local statics, built on first
 * use and shared by reference.
 */
#include "records/media.h"

namespace qv {

// Searches the same table that the JSON form uses, so both give one spelling. The returned view
// points at a string literal and stays valid for the whole run.
std::string_view download_status_name(DownloadStatus status) {
    for (const auto& [value, name] : json::Enum<DownloadStatus>::names())
        if (value == status) return name;
    // Reached only by a value with no row in the table, such as an enumerator added without a
    // name.
    return "pending";
}

// An empty object is a valid manifest here: it gives no videos and no remote base.
json::Result<VideoManifest> parse_video_manifest_json(std::string_view text) {
    return json::from_text<VideoManifest>(text);
}
// The version number is read but not judged, so a caller that cares about it has to compare it
// after the parse; "{}" gives version 0 and no files.
json::Result<DownloadStateFile> parse_download_state_file_json(std::string_view text) {
    return json::from_text<DownloadStateFile>(text);
}

std::string serialize_video_manifest(const VideoManifest& manifest) { return json::to_pretty(manifest); }
std::string serialize_download_state_file(const DownloadStateFile& state) { return json::to_pretty(state); }

}  // namespace qv

namespace qv::json {

using WN = WriteNone;

// The spellings are also kept in the stored state file, so renaming one affects files already on
// disk as well as the events.
const std::vector<std::pair<DownloadStatus, std::string_view>>& Enum<DownloadStatus>::names() {
    static const std::vector<std::pair<DownloadStatus, std::string_view>> n{
        {DownloadStatus::Pending, "pending"},
        {DownloadStatus::Downloading, "downloading"},
        {DownloadStatus::Complete, "complete"},
        {DownloadStatus::Failed, "failed"},
    };
    return n;
}

const std::vector<FieldDef<BackgroundEntry>>& Record<BackgroundEntry>::fields() {
    using S = BackgroundEntry;
    static const std::vector<FieldDef<S>> f{
        field("path", &S::path),
        field("media_type", &S::media_type),
        field("filename", &S::filename),
    };
    return f;
}

// Repeats the three rows of BackgroundEntry and adds the colour, whose key is absent, not null,
// when no colour could be made.
const std::vector<FieldDef<BackgroundMedia>>& Record<BackgroundMedia>::fields() {
    using S = BackgroundMedia;
    static const std::vector<FieldDef<S>> f{
        field("path", &S::path),
        field("media_type", &S::media_type),
        field("filename", &S::filename),
        optional("accent_color", &S::accent_color, WN::Omit),
    };
    return f;
}

const std::vector<FieldDef<VideoManifest>>& Record<VideoManifest>::fields() {
    using S = VideoManifest;
    static const std::vector<FieldDef<S>> f{
        // Every position of the array form may be left off, the optional
        // last one included (a defaulted optional still takes null).
        defaulted("videos", &S::videos, {}),
        defaulted("remote_base", &S::remote_base, std::optional<std::string>{}),
    };
    return f;
}

const std::vector<FieldDef<FileDownloadState>>& Record<FileDownloadState>::fields() {
    using S = FileDownloadState;
    // With these defaults {"status":"complete"} reads as complete with 0 bytes and no total, and
    // the array ["downloading", 512] as 512 bytes of an unknown total.
    static const std::vector<FieldDef<S>> f{
        defaulted("status", &S::status, DownloadStatus::Pending),
        defaulted("bytes_downloaded", &S::bytes_downloaded, std::uint64_t{0}),
        defaulted("bytes_total", &S::bytes_total, std::optional<std::uint64_t>{}),
    };
    return f;
}

const std::vector<FieldDef<DownloadStateFile>>& Record<DownloadStateFile>::fields() {
    using S = DownloadStateFile;
    // The map's values are read by FileDownloadState's own table, so an entry given as {} becomes
    // a pending file with 0 bytes.
    static const std::vector<FieldDef<S>> f{
        defaulted("version", &S::version, std::uint32_t{0}),
        defaulted("files", &S::files, {}),
    };
    return f;
}

const std::vector<FieldDef<DefaultVideoProgress>>& Record<DefaultVideoProgress>::fields() {
    using S = DefaultVideoProgress;
    // The two optional values differ on purpose of the reader: an unknown total is "bytes_total":
    // null, while "error" appears only when there is a text to report.
    static const std::vector<FieldDef<S>> f{
        field("filename", &S::filename),
        field("status", &S::status),
        field("bytes_downloaded", &S::bytes_downloaded),
        optional("bytes_total", &S::bytes_total, WN::AsNull),
        optional("error", &S::error, WN::Omit),
    };
    return f;
}

const std::vector<FieldDef<DefaultVideoEntry>>& Record<DefaultVideoEntry>::fields() {
    using S = DefaultVideoEntry;
    static const std::vector<FieldDef<S>> f{field("filename", &S::filename), field("label", &S::label)};
    return f;
}

const std::vector<FieldDef<DefaultVideoPreview>>& Record<DefaultVideoPreview>::fields() {
    using S = DefaultVideoPreview;
    // Only the poster may be missing; its key is then written as null, so a preview has the same
    // five keys every time.
    static const std::vector<FieldDef<S>> f{
        field("filename", &S::filename),
        field("label", &S::label),
        optional("poster", &S::poster, WN::AsNull),
        field("is_complete", &S::is_complete),
        field("downloading", &S::downloading),
    };
    return f;
}

const std::vector<FieldDef<DefaultVideoDownloadState>>& Record<DefaultVideoDownloadState>::fields() {
    using S = DefaultVideoDownloadState;
    // Shares its first four keys with the progress event, including the null for an unknown total,
    // but ends with `is_remote` where the event may carry an error.
    static const std::vector<FieldDef<S>> f{
        field("filename", &S::filename),
        field("status", &S::status),
        field("bytes_downloaded", &S::bytes_downloaded),
        optional("bytes_total", &S::bytes_total, WN::AsNull),
        field("is_remote", &S::is_remote),
    };
    return f;
}

const std::vector<FieldDef<DefaultVideoSource>>& Record<DefaultVideoSource>::fields() {
    using S = DefaultVideoSource;
    // The poster's key is left out when there is none, unlike in PlaybackVideoSource, where it is
    // null. Code that reads both replies has to accept either form.
    static const std::vector<FieldDef<S>> f{
        field("src", &S::src),
        field("is_local", &S::is_local),
        field("is_complete", &S::is_complete),
        field("proxy_pending", &S::proxy_pending),
        optional("poster", &S::poster, WN::Omit),
        field("is_hls", &S::is_hls),
    };
    return f;
}

const std::vector<FieldDef<PlaybackVideoSource>>& Record<PlaybackVideoSource>::fields() {
    using S = PlaybackVideoSource;
    // The rows set the order, not the struct: `poster` is the second member there but is written
    // fourth, after `proxy_pending`.
    static const std::vector<FieldDef<S>> f{
        field("src", &S::src),
        field("is_proxy", &S::is_proxy),
        field("proxy_pending", &S::proxy_pending),
        optional("poster", &S::poster, WN::AsNull),
        field("is_hls", &S::is_hls),
    };
    return f;
}

const std::vector<FieldDef<ProxyReady>>& Record<ProxyReady>::fields() {
    using S = ProxyReady;
    // Both proxy events name the video by `source`, which lets a receiver match either outcome to
    // its request.
    static const std::vector<FieldDef<S>> f{field("source", &S::source), field("proxy", &S::proxy)};
    return f;
}

const std::vector<FieldDef<ProxyFailed>>& Record<ProxyFailed>::fields() {
    using S = ProxyFailed;
    static const std::vector<FieldDef<S>> f{field("source", &S::source), field("error", &S::error)};
    return f;
}

const std::vector<FieldDef<PosterReady>>& Record<PosterReady>::fields() {
    using S = PosterReady;
    // A poster made for a video without a file name still reports the key, as null.
    static const std::vector<FieldDef<S>> f{
        field("source", &S::source),
        field("poster", &S::poster),
        optional("filename", &S::filename, WN::AsNull),
    };
    return f;
}

const std::vector<FieldDef<PlaybackImageSource>>& Record<PlaybackImageSource>::fields() {
    using S = PlaybackImageSource;
    // Even with a single value the reply is an object with the key `src`, not a bare string.
    static const std::vector<FieldDef<S>> f{field("src", &S::src)};
    return f;
}

}  // namespace qv::json
