// placeholder packer: writes an empty table until the real packer lands
#include <fstream>
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ofstream out(argv[1]);
    out << "#include \"shell/config/assets.hpp\"\nnamespace shell { AssetTable embedded_asset_table() { return {}; } }\n";
    return 0;
}
