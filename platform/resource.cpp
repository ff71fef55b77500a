/*
 * Looks up dialog templates, icons and strings by id in the tables of one module, reached through
 * an atomic pointer that starts null. The searches run from the front of a table, so the first
 * entry with the id wins. Templates and icons come back as pointers into the module's tables, not
 * as copies, while text goes through ResourceText to change its code page.
 */
#include "platform/resource.h"

#include <atomic>

#include "platform/codepage.h"

const DWORD kIconPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

namespace {

std::atomic<const ResourceModule*> g_module{nullptr};

}  // namespace

void AfxSetResourceModule(const ResourceModule* module) {
    g_module.store(module);
}

const ResourceModule* AfxGetResourceModule() {
    return g_module.load();
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    const ResourceModule* module = g_module.load();
    // Testing module in the condition makes a null module skip the loop and end as not found.
    for (int i = 0; module && i < module->dialogCount; ++i) {
        if (module->dialogs[i].id == id) {
            return &module->dialogs[i];
        }
    }
    return nullptr;
}

HICON AfxLoadIcon(UINT id) {
    const ResourceModule* module = g_module.load();
    for (int i = 0; module && i < module->iconCount; ++i) {
        if (module->icons[i].id == id) {
            return &module->icons[i];
        }
    }
    return nullptr;
}

int AfxLoadString(UINT id, CString& text) {
    text.Empty();
    const ResourceModule* module = g_module.load();
    for (int i = 0; module && i < module->stringCount; ++i) {
        if (module->strings[i].id == id) {
            text = ResourceText(module->strings[i].text, CP_ACP);
            break;
        }
    }
    // The length is taken after conversion, so an entry with empty text gives 0 just as an unknown
    // id does.
    return text.GetLength();
}

std::string ResourceText(const char* text, UINT codePage) {
    const ResourceModule* module = g_module.load();
    // Null text converts as empty text, and without a module the source counts as CP_ACP.
    return ConvertCodePage(text ? text : "", module ? module->codePage : CP_ACP, codePage);
}
