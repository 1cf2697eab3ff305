// The tavik_desktop package; its parts arrive with later work.
namespace tavik {}
