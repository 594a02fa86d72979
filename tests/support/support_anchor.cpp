// Keeps the test-support library non-empty.
namespace vk::test { int support_anchor() { return 0; } }
