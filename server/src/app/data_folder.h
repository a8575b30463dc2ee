#pragma once

#include <filesystem>

namespace kavro::app {

// The data folder holds the database, the uploads and the secret, so only the service's own
// user may open it: the folder becomes 0700 and the database files 0600 (also when an older
// version made them readable), and whatever the process creates from here on is 0600 or 0700.
void prepare_data_folder(const std::filesystem::path& dir);

}  // namespace kavro::app
