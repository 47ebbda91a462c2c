// Script statements recorded by the views: string arguments are written between double
// quotes, so a double quote inside one is doubled; otherwise a cell text or a layer name
// could end the string and add statements of its own to the recorded script.
#pragma once

// A new MMalloc copy of text with every double quote doubled (the caller frees it with
// MFree); a null text gives "".
char* quoteScriptArg(const char* text);

// Formats a statement from a template of one or two "%s" (and optionally one "%d") into a
// new MMalloc text sized from the formatted result; the caller frees it.
char* formatStatement(const char* templ, ...) __attribute__((format(printf, 1, 2)));
