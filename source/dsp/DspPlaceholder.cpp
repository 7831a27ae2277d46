// The engine library needs one source until the first engine lands.
namespace velmora { int dspPlaceholder() { return 0; } }
