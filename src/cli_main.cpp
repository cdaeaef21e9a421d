// quorvane-cli: runs one command through the same dispatcher as the window,
// without a window. Events are printed as JSON lines while the command runs;
// the reply (or the error) comes last.
//
//   quorvane-cli invoke <command> ['<json args>']
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/dispatcher.h"
#include "port/shell.h"
#include "records/json.h"

namespace {

class PrintingShell final : public qv::Shell {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        std::cout << "{\"event\":" << qv::json::to_compact(std::string(event)) << ",\"payload\":" << payload_json
                  << "}" << std::endl;
    }
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }

private:
    std::mutex mutex_;
};

int usage() {
    std::cerr << "usage: quorvane-cli invoke <command> ['<json args>']\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || std::string(argv[1]) != "invoke") return usage();
    std::string command = argv[2];
    std::string args_text = argc == 4 ? argv[3] : "{}";
    auto args = qv::json::parse(args_text);
    if (!args) {
        std::cerr << "invalid JSON arguments: " << args.error() << "\n";
        return 2;
    }

    PrintingShell shell;
    qv::AppContext app{shell};
    std::promise<qv::CommandReply> promise;
    auto reply = promise.get_future();
    std::once_flag once;
    bool handled = qv::invoke_handler(app, qv::CommandCall{command, std::move(*args), "main"},
                                      [&](qv::CommandReply r) {
                                          std::call_once(once, [&] { promise.set_value(std::move(r)); });
                                      });
    if (!handled) {
        std::cerr << qv::command_not_found_text(command) << "\n";
        return 1;
    }
    qv::CommandReply r = reply.get();
    if (!r) {
        std::cerr << r.error() << "\n";
        return 1;
    }
    std::cout << *r << std::endl;
    return 0;
}
