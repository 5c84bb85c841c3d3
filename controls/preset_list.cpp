#include "controls/preset_list.h"

namespace {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::vector<std::string> SplitPresetNames(std::string_view text, std::vector<std::string>* refused) {
    std::vector<std::string> names;
    const std::string_view whole = Trim(text);
    if (whole.size() == 4 && (whole[0] | 0x20) == 'n' && (whole[1] | 0x20) == 'o' && (whole[2] | 0x20) == 'n' &&
        (whole[3] | 0x20) == 'e') {
        return names;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view name = Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!name.empty()) {
            if (IsPlainFileName(name)) names.emplace_back(name);
            else if (refused != nullptr) refused->emplace_back(name);
        }
        if (comma == std::string_view::npos) return names;
        start = comma + 1;
    }
}

bool StorePresetNames(const std::vector<std::string>& names, FPresetList& list) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    if (joined.size() >= FPresetList::kCapacity) return false;
    list = FPresetList{};
    std::memcpy(list.Text, joined.data(), joined.size());
    return true;
}
