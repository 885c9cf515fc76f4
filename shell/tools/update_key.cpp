// The release tool for updates: makes the signing key pair and signs a release's files.
//
//   update_key keygen <secret key file>   writes a new secret key (mode 0600) and prints the
//                                         public key as the configuration's "pubkey" text
//   update_key sign <secret key file> <file>
//                                         writes <file>.minisig and prints the base64 text that
//                                         goes into the manifest's "signature"
//
// Keep the secret key file outside the repository; whoever publishes releases keeps it.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "shell/minisign.hpp"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int usage() {
    std::cerr
        << "usage: update_key keygen <secret key file>\n       update_key sign <secret key file> <file>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "keygen" && argc == 3) {
        if (std::filesystem::exists(argv[2])) {
            std::cerr << "update_key: " << argv[2] << " already exists; not overwriting a key.\n";
            return 1;
        }
        auto [pk, sk] = shell::generate_key_pair();
        {
            std::ofstream out(argv[2], std::ios::binary);
            out << shell::secret_key_file(sk);
        }
        ::chmod(argv[2], 0600);
        std::cout << shell::base64_encode(shell::public_key_file(pk)) << "\n";
        return 0;
    }
    if (command == "sign" && argc == 4) {
        auto sk = shell::parse_secret_key_file(read_all(argv[2]));
        if (!sk) {
            std::cerr << "update_key: " << argv[2] << ": " << sk.error() << "\n";
            return 1;
        }
        std::string data = read_all(argv[3]);
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::string comment = "timestamp:" + std::to_string(now.count()) +
                              "\tfile:" + std::filesystem::path(argv[3]).filename().string() + "\thashed";
        std::string sig = shell::sign_data(*sk, data, comment, true);
        std::ofstream(std::string(argv[3]) + ".minisig", std::ios::binary) << sig;
        std::cout << shell::base64_encode(sig) << "\n";
        return 0;
    }
    return usage();
}
