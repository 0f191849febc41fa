/*
 * Builds a real store, fills it with events, closes it and overwrites one page in the middle of
 * the database file, which gives tests a database with an intact start and damage inside.
 */
#include "backend/store/testing/DamagedDatabase.h"

#include "backend/store/Store.h"

#include <fcntl.h>
#include <unistd.h>

namespace kv::backend::testing {

std::expected<void, std::string> makeDamagedDatabase(const std::filesystem::path& dataFolder) {
    {
        auto store = Store::open(dataFolder);
        if (!store)
            return std::unexpected(store.error().message);
        for (int i = 0; i < 200; ++i)
            if (!(*store)->addEvent("system2_event", "session-" + std::to_string(i), "ada",
                                    {{"note", std::string(2000, char('a' + i % 26))}}))
                return std::unexpected(std::string("cannot add an event"));
    }
    constexpr std::size_t page = 4096;
    const auto file = dataFolder / Store::databaseFileName;
    const std::size_t pages = std::filesystem::file_size(file) / page;
    if (pages < 8)
        return std::unexpected("the database has only " + std::to_string(pages) + " pages");
    const std::string garbage(page, '\xA5');
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot open " + file.string());
    // Half the page count, rounded down, picks the page: with 101 pages the write starts at 50 *
    // 4096 = 204800. The minimum of 8 pages keeps it off the first one, and a short write counts
    // as a failure.
    const bool written =
        ::pwrite(fd, garbage.data(), garbage.size(), off_t(pages / 2 * page)) == ssize_t(page);
    ::close(fd);
    if (!written)
        return std::unexpected("cannot write " + file.string());
    return {};
}

} // namespace kv::backend::testing
