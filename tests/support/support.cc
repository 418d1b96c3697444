// Keeps the test-support library non-empty; the helpers live beside it.
namespace vorlix::testing {
int supportLibraryAnchor = 0;
}
