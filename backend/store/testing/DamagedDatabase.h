#pragma once
// A data folder whose database is damaged inside: made with enough rows to span many pages, then its
// middle page overwritten with bytes no page holds. The file's header and first page stay whole, so
// it opens; only reading every page finds the damage.

#include <expected>
#include <filesystem>
#include <string>

namespace kv::backend::testing {

std::expected<void, std::string> makeDamagedDatabase(const std::filesystem::path& dataFolder);

} // namespace kv::backend::testing
