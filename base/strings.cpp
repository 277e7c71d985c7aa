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

StatusText StatusOf(Failure failure) {
    switch (failure) {
#define KELVRA_FAILURE(name, stringId, cause, when) \
    case Failure::name:                             \
        return StatusText{stringId, cause};
#include "base/failures.inc"
#undef KELVRA_FAILURE
    }
    return StatusText{};
}

const char* FailureMeaning(Failure failure) {
    switch (failure) {
#define KELVRA_FAILURE(name, stringId, cause, when) \
    case Failure::name:                             \
        return when;
#include "base/failures.inc"
#undef KELVRA_FAILURE
    }
    return "";
}

}  // namespace kelvra
