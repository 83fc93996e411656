// Stand-in for the platform's hardware-module loader. It looks for
// "<id>.<board>.so" in each folder of CORVANE_HW_PATH (colon-separated;
// "/system/lib/hw" when unset), with the board word from CORVANE_BOARD
// ("corvane" when unset), opens it, and checks the exported HMI record's tag
// and id before handing it out, as the platform does.
#include <dlfcn.h>
#include <errno.h>
#include <hardware/hardware.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace {

const char* env_or(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return (v && *v) ? v : fallback;
}

int load(const char* id, const std::string& path, const hw_module_t** module) {
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        fprintf(stderr, "hw_get_module: %s\n", dlerror());
        return -EINVAL;
    }
    auto* hmi = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (!hmi || hmi->tag != HARDWARE_MODULE_TAG || !hmi->id || strcmp(hmi->id, id) != 0) {
        fprintf(stderr, "hw_get_module: %s has no valid HMI record for id \"%s\"\n", path.c_str(),
                id);
        dlclose(handle);
        return -EINVAL;
    }
    hmi->dso = handle;
    *module = hmi;
    return 0;
}

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
    if (!id || !module) return -EINVAL;
    const std::string file = std::string(id) + "." + env_or("CORVANE_BOARD", "corvane") + ".so";
    std::stringstream dirs(env_or("CORVANE_HW_PATH", "/system/lib/hw"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string path = dir + "/" + file;
        if (access(path.c_str(), R_OK) == 0) return load(id, path, module);
    }
    return -ENOENT;
}
