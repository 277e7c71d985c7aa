// The common base of the ZIP reader's exceptions. They are thrown by value and
// caught by const reference; there is nothing to delete.
#pragma once

#include <exception>
#include <string>

namespace kelvra {

class CException : public std::exception {
  public:
    // A text for the user, when the exception has one. The base has none:
    // false and an empty text.
    virtual bool GetErrorMessage(std::string* text) const {
        if (text) text->clear();
        return false;
    }
};

}  // namespace kelvra
