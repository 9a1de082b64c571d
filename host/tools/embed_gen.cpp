// Build-time generator of the embedded user-interface files: compresses every file with
// Brotli, lays them out in a minimal perfect-hash table keyed by path, and records the
// SHA-256 digest of every script (and of the start page's inline scripts) for the
// content security policy.
//
//   embed_gen MANIFEST OUTPUT.cpp
// MANIFEST: one file per line, "<path in the program><TAB><file on disk>".
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "embedded/perfect_hash.hpp"

namespace {

struct Input {
    std::string path;
    std::string source;
    std::string bytes;
    std::string compressed;
};

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("no se puede leer " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli fallo");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr)) {
        throw std::runtime_error("sha256 fallo");
    }
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text of every <script> element without a src attribute, exactly as a browser hashes it.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        const auto tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string tag = html.substr(pos, tag_end - pos);
        const auto close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 9;
    }
    return scripts;
}

struct Table {
    std::vector<std::uint32_t> displacements;
    std::vector<int> slot_to_input;
};

Table build_table(const std::vector<Input>& inputs) {
    const std::size_t n = inputs.size();
    const std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
    std::vector<std::vector<int>> members(buckets);
    std::vector<std::uint64_t> hashes(n);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = tiquel::host::path_hash(inputs[i].path);
        members[tiquel::host::bucket_of(hashes[i], buckets)].push_back(int(i));
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    Table table{std::vector<std::uint32_t>(buckets, 0), std::vector<int>(n, -1)};
    for (std::size_t b : order) {
        if (members[b].empty()) continue;
        for (std::uint32_t d = 1;; ++d) {
            if (d == 10'000'000) throw std::runtime_error("no se encontro una tabla sin colisiones");
            std::vector<std::size_t> slots;
            bool fits = true;
            for (int i : members[b]) {
                const auto s = tiquel::host::slot_of(hashes[std::size_t(i)], d, n);
                if (table.slot_to_input[s] != -1 || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                    fits = false;
                    break;
                }
                slots.push_back(s);
            }
            if (!fits) continue;
            for (std::size_t k = 0; k < slots.size(); ++k) table.slot_to_input[slots[k]] = members[b][k];
            table.displacements[b] = d;
            break;
        }
    }
    return table;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "uso: embed_gen MANIFIESTO SALIDA.cpp\n";
        return 2;
    }
    try {
        std::vector<Input> inputs;
        std::istringstream manifest(read_file(argv[1]));
        for (std::string line; std::getline(manifest, line);) {
            if (line.empty()) continue;
            const auto tab = line.find('\t');
            if (tab == std::string::npos || line[0] != '/')
                throw std::runtime_error("linea de manifiesto invalida: " + line);
            Input in{line.substr(0, tab), line.substr(tab + 1), {}, {}};
            in.bytes = read_file(in.source);
            in.compressed = brotli(in.bytes);
            inputs.push_back(std::move(in));
        }
        std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        for (std::size_t i = 1; i < inputs.size(); ++i) {
            if (inputs[i].path == inputs[i - 1].path) throw std::runtime_error("ruta repetida: " + inputs[i].path);
        }

        std::vector<std::string> hashes;
        for (const auto& in : inputs) {
            if (ends_with(in.path, ".js") || ends_with(in.path, ".mjs")) hashes.push_back(sha256_source(in.bytes));
            if (in.path == "/index.html") {
                for (const auto& script : inline_scripts(in.bytes)) hashes.push_back(sha256_source(script));
            }
        }

        const Table table = build_table(inputs);
        std::ostringstream out;
        out << "// Generated by embed_gen at build time. Do not edit.\n"
               "#include \"embedded/embedded_data.hpp\"\n\n"
               "namespace tiquel::host::embedded_data {\nnamespace {\n";
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            out << "const unsigned char f" << i << "[] = {";
            const auto& c = inputs[i].compressed;
            for (std::size_t k = 0; k < c.size(); ++k) {
                if (k % 32 == 0) out << "\n";
                out << unsigned(static_cast<unsigned char>(c[k])) << ',';
            }
            out << "};\n";
        }
        out << "}  // namespace\n\nconst EmbeddedFile kFiles[] = {\n";
        for (int idx : table.slot_to_input) {
            const auto i = static_cast<std::size_t>(idx);
            out << "    {" << cpp_string(inputs[i].path) << ", f" << i << ", sizeof f" << i << ", "
                << inputs[i].bytes.size() << "},\n";
        }
        if (inputs.empty()) out << "    {\"\", nullptr, 0, 0},\n";
        out << "};\nconst std::size_t kFileCount = " << inputs.size() << ";\n"
            << "const std::uint32_t kDisplacements[] = {";
        for (auto d : table.displacements) out << d << ',';
        out << "};\nconst std::size_t kBucketCount = " << table.displacements.size() << ";\n"
            << "const std::string_view kScriptHashes[] = {\n";
        for (const auto& h : hashes) out << "    " << cpp_string(h) << ",\n";
        if (hashes.empty()) out << "    \"\",\n";
        out << "};\nconst std::size_t kScriptHashCount = " << hashes.size() << ";\n\n"
            << "}  // namespace tiquel::host::embedded_data\n";

        std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) throw std::runtime_error(std::string("no se puede escribir ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "embed_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
