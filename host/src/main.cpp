#include "app/run.h"

int main(int argc, char** argv) { return kavro::run(argc, argv, kavro::embedded_assets()); }
