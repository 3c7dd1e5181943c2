// GTK keeps caches and singletons until the process ends and never frees them; the
// leak checker is told so with the list the end-to-end tests use.
extern "C" char const* __lsan_default_options() { return "suppressions=" CORBELWICK_DESKTOP_LSAN_SUPPRESSIONS; }
