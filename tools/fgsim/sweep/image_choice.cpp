#include "image_choice.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/memory_map.h"
#include "definition.h"

namespace fgsim::sweep {

namespace {

// The firmware's name for the count its change-notice handler keeps.
const char *const kEncoderCount = "encorder_count";

std::string sha256_of_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        throw InputError("--image: " + path + ": cannot be read");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw InputError("--image: " + path + ": no SHA-256 of it could be made");
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// The address of the encoder count: an object of an int's size in RAM, by the ELF's symbols.
std::uint32_t encoder_count_address(const sim::ChipImage &image, const std::string &path)
{
    const std::string needs = "--direct with --image " + path + " needs the address of " +
                              kEncoderCount + " from the ELF beside it";
    if (!image.elf) {
        throw InputError(needs + ": " + image.elf_note);
    }
    const auto &symbols = image.elf->symbols();
    const auto found = std::find_if(symbols.begin(), symbols.end(), [](const sim::ElfSymbol &s) {
        return s.name == kEncoderCount && s.kind == sim::ElfSymbol::Kind::Object;
    });
    const std::uint32_t physical = found == symbols.end() ? 0 : found->value & 0x1FFFFFFF;
    if (found == symbols.end() || found->size != sizeof(int) || found->value < 0x80000000 ||
        physical < sim::kRamPhysical || physical + sizeof(int) > sim::kRamPhysical + sim::kRamSize) {
        throw InputError(needs + ": " + image.elf->path() + " has no " + kEncoderCount + " of " +
                         std::to_string(sizeof(int)) + " bytes in RAM");
    }
    return found->value;
}

} // namespace

std::string ImageChoice::label() const { return path + " sha256:" + sha256.substr(0, 12); }

ImageChoice choose_image(const std::string &path, bool direct)
{
    ImageChoice choice;
    choice.path = path;
    try {
        choice.loaded = std::make_shared<const sim::ChipImage>(sim::load_chip_image(path));
    } catch (const sim::ImageError &e) {
        throw InputError("--image: " + std::string(e.what()));
    }
    choice.sha256 = sha256_of_file(path);
    if (direct) {
        choice.encoder_count = encoder_count_address(*choice.loaded, path);
    }
    return choice;
}

void load_image_again(ImageChoice &image, bool direct)
{
    ImageChoice now = choose_image(image.path, direct);
    if (now.sha256 != image.sha256) {
        throw InputError("--image: " + image.path + " is no longer the image this sweep ran: its "
                         "SHA-256 was " + image.sha256 + " and is now " + now.sha256);
    }
    image = std::move(now);
}

} // namespace fgsim::sweep
