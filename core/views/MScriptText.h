// Script statements recorded by the views.  String arguments are quoted with
// MSheetView::doubleQuotes, so that a text holding a double quote cannot end the string and
// add statements of its own to the recorded script.
#pragma once

// Formats a statement from a template of one or two "%s" (and optionally one "%d") into a
// new MMalloc text sized from the formatted result; the caller frees it.
char* formatStatement(const char* templ, ...) __attribute__((format(printf, 1, 2)));
