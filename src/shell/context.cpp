/*
 * Fills one ApplicationContext with the embedded assets, the folders behind the scope variables,
 * and the files and directories to deny.
 */
#include "shell/context.h"

#include "platform/data_protection.h"
#include "platform/paths.h"

namespace qv::shell {

namespace fs = std::filesystem;

ApplicationContext generated_context() {
    ApplicationContext ctx;
    ctx.assets = embedded_files();
    ctx.scope_vars = {
        {"HOME", paths::home_dir()},
        {"APPDATA", paths::app_data_dir()},
        {"DOCUMENT", xdg_user_dir("DOCUMENTS")},
        {"DOWNLOAD", xdg_user_dir("DOWNLOAD")},
        {"PICTURE", xdg_user_dir("PICTURES")},
        {"VIDEO", xdg_user_dir("VIDEOS")},
    };
    const fs::path app_data = paths::app_data_dir();
    ctx.denied_files = {app_data / "accounts.json", data_protection::key_file_path()};
    ctx.webview_storage_dir = app_data / "webview";
    ctx.webview_cache_dir = paths::local_app_data_dir() / "webview";
    // Built from the two webview fields, so both must be set before this line; otherwise the list
    // would hold empty paths.
    ctx.denied_dirs = {ctx.webview_storage_dir, ctx.webview_cache_dir};
    return ctx;
}

}  // namespace qv::shell
