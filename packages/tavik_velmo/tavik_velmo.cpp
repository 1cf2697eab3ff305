// The tavik_velmo package; its parts arrive with later work.
namespace tavik {}
