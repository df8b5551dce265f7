/*
 * Keeps one process-wide call table, filled with the real calls.
 */
#include "system_calls.h"

namespace quibrel::sys {

Calls& Current()
{
    static Calls calls;
    return calls;
}

} // namespace quibrel::sys
