#include "base/strings.h"

namespace kelvra {

const char* StringText(unsigned id) {
    switch (id) {
#define KELVRA_STRING(id, name, text) \
    case id:                          \
        return text;
#include "base/strings.inc"
#undef KELVRA_STRING
    }
    return "";
}

}  // namespace kelvra
