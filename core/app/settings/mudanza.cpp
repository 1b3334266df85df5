/*
 * Empties one folder into its sibling, entry by entry, by renaming. It lists the old folder first,
 * skips names already taken in the new one, and goes on after an entry that fails. What could not
 * be moved stays where it was and keeps the old folder in place, so a later call can take it up
 * again.
 */
#include "core/app/settings/mudanza.h"

#include <string>
#include <vector>

#include "core/common/log.h"

namespace qv {

namespace fs = std::filesystem;

// A folder that already exists is no error here, and its mode is reset to owner-only as well.
// Parents created on the way keep the default mode.
Status<> create_data_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(ec.message());
    return {};
}

// A folder moves with all its contents in one step, but a rename cannot cross file systems; that
// comes back as an error.
std::error_code fs_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

void mudanza(const Result<fs::path>& data_dir, std::string_view previous_id, const RenameFn& rename) {
    if (!data_dir) return;
    const fs::path& current = *data_dir;
    const fs::path parent = current.parent_path();
    // A bare relative name has no parent and a root is its own parent; neither has a sibling to
    // look for.
    if (parent.empty() || parent == current) return;

    const fs::path previous = parent / fs::path(std::string(previous_id));
    std::error_code ec;
    // With no previous folder it ends here, before the current one is created.
    if (!fs::exists(fs::status(previous, ec)) || ec) return;

    if (auto created = create_data_folder(current); !created) {
        logf("[mudanza] no se pudo crear la carpeta nueva: {}", created.error().text());
        return;
    }

    // Listed first, so that moving entries out cannot disturb the listing.
    std::vector<fs::path> entries;
    fs::directory_iterator it(previous, ec);
    if (ec) return;
    // A listing that breaks off midway still leaves the entries gathered so far to be moved.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }

    int moved = 0;
    for (const auto& entry : entries) {
        const fs::path name = entry.filename();
        const fs::path target = current / name;
        std::error_code probe;
        // Looks at the link itself, so a dangling link in the current folder counts as taken and
        // is not replaced by the rename.
        const auto status = fs::symlink_status(target, probe);
        // The current folder's copy wins; a target we cannot even inspect is left alone too.
        if (fs::exists(status) || (probe && probe != std::errc::no_such_file_or_directory)) continue;
        if (auto error = rename(entry, target)) {
            logf("[mudanza] {}: {}", name.string(), error.message());
            continue;
        }
        ++moved;
    }
    if (moved >= 1) logf("[mudanza] {} fichero(s) movidos desde {}", moved, previous_id);

    fs::remove(previous, ec);  // only an empty folder goes; anything left keeps it
}

}  // namespace qv
