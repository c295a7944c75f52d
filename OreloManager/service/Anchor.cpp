// placeholder so the library has a translation unit until its classes land
namespace orelo { int serviceLibraryAnchor = 0; }
