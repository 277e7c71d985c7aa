#include "zip/reader_failure.h"

#include <exception>
#include <new>
#include <string>

#include "zip/exception.h"

namespace kelvra {

Status ReaderFailure() {
    // Rethrown to be sorted by type: the catch blocks of every caller would
    // otherwise each repeat this list.
    try {
        throw;
    } catch (const CException& e) {
        std::string text;
        return Status::Of(Failure::kExtractFailed,
                          e.GetErrorMessage(&text) ? text : "the package cannot be read");
    } catch (const std::bad_alloc&) {
        return Status::Of(Failure::kExtractFailed, "out of memory");
    } catch (...) {
        return Status::Of(Failure::kExtractFailed, "an entry of the package could not be written");
    }
}

}  // namespace kelvra
