#include "platform/memory.h"

namespace platform {

BulkBuffer::~BulkBuffer() {
    Release();
}

void BulkBuffer::Release() {
    if (m_mapping) Unmap(m_mapping, m_mapped);
    m_mapping = nullptr;
    m_mapped = 0;
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform
