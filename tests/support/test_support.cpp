// Helpers shared by the unit tests live in the headers of this folder; this file gives the
// support library something to build when they are all header-only.
namespace zolp_test {
int support_anchor = 0;
}
