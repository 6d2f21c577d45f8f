/*
 * Gives every caller one shared UiHooks, created empty on first call.
 */
#include "core/UiHooks.h"

UiHooks& AppUiHooks()
{
    static UiHooks hooks;
    return hooks;
}
