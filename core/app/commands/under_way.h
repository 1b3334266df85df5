// The actions the pages asked for (or held) that have not ended yet: accepted and waiting for a
// worker or their connection's lane, or running. The end of the program waits for them, keeps
// what never began, and has what ends unheard told at the next start.
//
// Thread-safe: accepted on the thread that delivers calls, begun and ended on the workers, taken
// back by the end of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"

namespace qv::commands {

class UnderWay {
  public:
    struct Work {
        std::string command;  // run_action, toggle_timer, undo_last, create_item
        // What it acts on: an action's request; a timer's item (action "timer"); an undo (action
        // "undo", no uid); a creation (action "create", the uid names its connection only).
        ActionRequest request;
        std::optional<std::string> title{};  // a creation's
    };

    // A command was accepted; answers its id.
    std::uint64_t accepted(Work work);
    // Its work begins: false when the end of the program took it back first, and the work must
    // then do nothing.
    bool begin(std::uint64_t id);
    // Its work ended (also when it never began).
    void ended(std::uint64_t id);
    // Accepted and not ended.
    std::size_t count() const;
    // What was accepted and never began, which then never begins.
    std::vector<Work> take_unstarted();

    // The program is ending: no page hears an answer any more.
    void set_ending();
    bool ending() const;

  private:
    struct Entry {
        Work work;
        bool begun = false;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 1;
    bool ending_ = false;
};

}  // namespace qv::commands
