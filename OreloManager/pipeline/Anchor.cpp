// placeholder so the library has a translation unit until its classes land
namespace orelo { int pipelineLibraryAnchor = 0; }
