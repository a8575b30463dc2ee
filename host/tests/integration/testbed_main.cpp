// The host on the integration test's page instead of the web client.
#include "app/run.h"

namespace kavro {
AssetTable testbed_assets();
}

int main(int argc, char** argv) { return kavro::run(argc, argv, kavro::testbed_assets()); }
