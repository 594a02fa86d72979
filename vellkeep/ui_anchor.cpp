// Keeps the user-interface library non-empty while its subsystems grow.
namespace vk { int ui_anchor() { return 0; } }
