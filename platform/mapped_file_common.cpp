#include "platform/mapped_file.h"

namespace platform {

MappedFile::~MappedFile() {
    Close();
}

bool MappedFile::Open(const std::string& path) {
    Close();
    // Others may read, not write: the bytes under the mapping must stay the
    // ones whose digest was checked.
    File file;
    if (!file.Open(path, kRead | kShareDenyWrite)) return false;
    return Open(std::move(file));
}

bool MappedFile::Map(uint64_t offset, uint64_t length, MappedView* view) const {
    view->Reset();
    if (!IsOpen() || offset > m_size || length > m_size - offset) return false;
    if (length == 0) return true;
    const uint64_t start = offset - offset % Granularity();
    const size_t baseLength = static_cast<size_t>(length + (offset - start));
    void* base = MapAligned(start, baseLength);
    if (base == nullptr) return false;
    view->m_base = base;
    view->m_baseLength = baseLength;
    view->m_data = static_cast<const uint8_t*>(base) + (offset - start);
    view->m_size = static_cast<size_t>(length);
    return true;
}

void MappedView::Reset() {
    if (m_base != nullptr) Unmap(m_base, m_baseLength);
    m_base = nullptr;
    m_baseLength = 0;
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform
