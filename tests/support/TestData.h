#pragma once
// The folder of a test program's data files (tests/<Program>/data). Its path is compiled into one
// small object of the program alone, so the batches of test sources read the same in every checkout.

#include <filesystem>

namespace testsupport {

std::filesystem::path dataFolder();

}  // namespace testsupport
