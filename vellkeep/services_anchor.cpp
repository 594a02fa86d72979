// Keeps the services library non-empty while its subsystems grow.
namespace vk { int services_anchor() { return 0; } }
