// The tavik_messenger package; its parts arrive with later work.
namespace tavik {}
