#include <tyr/ControlRegistry.h>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string_view>

#include <tyr/CaseInsensitive.h>
#include <tyr/Error.h>

namespace tyr {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, ControlFactory, LessIgnoreCase> factories;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The libraries whose controls the registry can load by itself: the part of a
// class name before the dot, the library's file and its registration entry.
// Only these fixed names are ever loaded.
struct KnownLibrary {
    std::string_view prefix;
    const char* file;
    const char* entry;
};
constexpr KnownLibrary kKnownLibraries[] = {
    {"tyrImaging", "libtyrImaging.so." TYR_SOVERSION, "tyrImagingRegisterControls"},
    {"tyrCamControls", "libtyrCapLib.so." TYR_SOVERSION, "tyrCapLibRegisterControls"},
};

// The folder this library was loaded from: the others are installed (and
// built) beside it, wherever the host's own search path points.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Called without the lock: registration takes it.
void loadLibraryOf(const std::string& className) {
    const std::string_view prefix = std::string_view(className).substr(0, className.find('.'));
    for (const KnownLibrary& lib : kKnownLibraries) {
        if (!equalsIgnoreCase(prefix, lib.prefix)) continue;
        void* handle = nullptr;
        if (const std::string folder = ownFolder(); !folder.empty())
            handle = dlopen((folder + lib.file).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) handle = dlopen(lib.file, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return;
        // The library stays loaded for the life of the process, as controls
        // made from it may outlive any handle.
        if (auto* entry = reinterpret_cast<void (*)()>(dlsym(handle, lib.entry))) entry();
        return;
    }
}

ControlFactory find(const std::string& className) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            if (auto it = r.factories.find(className); it != r.factories.end()) return it->second;
        }
        if (attempt == 0) loadLibraryOf(className);
    }
    return {};
}

} // namespace

void ControlRegistry::add(const std::string& className, ControlFactory factory) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.factories[className] = std::move(factory);
}

QWidget* ControlRegistry::create(const std::string& className, QWidget* parent) {
    const ControlFactory factory = find(className);
    if (!factory) throw InvalidProcedureCallError("Invalid class string: " + className);
    return factory(parent);
}

bool ControlRegistry::contains(const std::string& className) { return static_cast<bool>(find(className)); }

std::vector<std::string> ControlRegistry::classNames() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::vector<std::string> names;
    for (const auto& [name, f] : r.factories) names.push_back(name);
    return names;
}

} // namespace tyr
