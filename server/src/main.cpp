#include <string_view>
#include <vector>

#include "app/run.h"

extern char** environ;

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return kavro::app::run(args, kavro::app::kavro_environment(environ));
}
