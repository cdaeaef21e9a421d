#include "port/shell.h"

namespace qv {

PageListenerId Shell::listen_page_event(std::string event, PageEventHandler handler) {
    std::lock_guard lock(page_listeners_mutex_);
    PageListenerId id = next_page_listener_++;
    page_listeners_.emplace(id, PageListener{std::move(event), std::move(handler)});
    return id;
}

void Shell::unlisten_page_event(PageListenerId id) {
    PageEventHandler gone;
    {
        std::lock_guard lock(page_listeners_mutex_);
        auto it = page_listeners_.find(id);
        if (it == page_listeners_.end()) return;
        gone = std::move(it->second.handler);
        page_listeners_.erase(it);
    }
    // `gone` (and whatever it owns, e.g. a channel's sending end) goes here,
    // outside the lock.
}

void Shell::deliver_page_event(std::string_view event, const std::string& payload_json) {
    // Handlers only decode and enqueue, so running them under the lock is
    // cheap; it guarantees that a removed handler never runs afterwards.
    std::lock_guard lock(page_listeners_mutex_);
    for (auto& [id, l] : page_listeners_)
        if (l.event == event) l.handler(payload_json);
}

}  // namespace qv
