// page_packer <page folder> <output prefix> <qualified function name>
// Packs every file of a built page folder into a table compiled into the
// program (see table_writer.h for what it writes).

#include <cstdio>

#include "tools/page_packer/compress.h"
#include "tools/page_packer/page_folder.h"
#include "tools/page_packer/table_writer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: page_packer <page folder> <output prefix> <qualified function name>\n");
        return 2;
    }
    auto folder = packer::read_page_folder(argv[1]);
    if (!folder) {
        std::fprintf(stderr, "page_packer: %s\n", folder.error().c_str());
        return 1;
    }
    packer::TableSource table;
    std::vector<std::string_view> inputs;
    for (const auto& e : folder->entries) {
        table.paths.push_back(e.path);
        inputs.push_back(e.bytes);
        if (e.path.size() >= 5 && e.path.compare(e.path.size() - 5, 5, ".html") == 0) table.html_pages.push_back(e.path);
    }
    table.script_hashes = folder->script_hashes;
    auto streams = packer::compress_all(inputs);
    if (!streams) {
        std::fprintf(stderr, "page_packer: %s\n", streams.error().c_str());
        return 1;
    }
    table.streams = std::move(*streams);
    auto status = packer::write_table(table, argv[2], argv[3]);
    if (!status) {
        std::fprintf(stderr, "page_packer: %s\n", status.error().c_str());
        return 1;
    }
    return 0;
}
