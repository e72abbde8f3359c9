function P = spherefill(D, L, s)
% SPHEREFILL  Random packing of spheres in a cube by random sequential addition.
%   P = SPHEREFILL(D, L, s) places spheres of diameters D(:, 1) one after
%   another, in that order, at uniformly random centres in the cube
%   [0, L]^3: each sphere takes the first random centre that keeps its
%   surface more than s away from every sphere placed before it.
%
%   Inputs (full real double arrays):
%     D  diameters, an M x K array; its first column is used
%     L  cube edge (first element used)
%     s  clearance between surfaces (first element used; 0 keeps spheres
%        from overlapping or touching, a negative s lets them overlap)
%   Output:
%     P  M x 4K table, one row per sphere: x, y, z, radius (radii, not
%        diameters); columns after the fourth are zero.
%
%   [P, placed, info] = SPHEREFILL(D, L, s) returns, instead of raising an
%   error, when the fill stops (spherefill:tooFull, :nonFiniteSize,
%   :nonFiniteEdge): P as the stop leaves it (rows 1 to placed hold the
%   spheres placed, the next row the last candidate, later rows zeros),
%   placed the number of spheres placed (M when the fill completed), and
%   info a struct with fields outcome (the error's identifier, '' when
%   complete), message, attempts and draws (those of the whole call). To
%   fill a cube as far as it goes, ask for more spheres than fit and keep
%   P(1:placed, :). The table and the draws are those of the one-output call.
%
%   p = SPHEREFILL('position') returns the number of draws made since the
%   plug-in was loaded. SPHEREFILL('advance', n) moves the sequence on by n
%   draws (a whole number below 2^64), in microseconds. To make a packing
%   again later, record p = spherefill('position') before the call; then
%     clear spherefill; spherefill('advance', p); P = spherefill(D, L, s);
%   gives the same bits. On Windows advance makes the n draws (a few
%   nanoseconds each), and position counts only the plug-in's own.
%
%   Choosing L for a volume fraction phi:
%     L = (sum(pi / 6 * D .^ 3) / phi) ^ (1 / 3)
%   Random sequential addition of equal spheres jams at a volume fraction of
%   about 0.38: near it almost every attempt is rejected. A sphere that finds
%   no place in 10000000 attempts ends the call with spherefill:tooFull. In a
%   mixture of sizes, place the largest spheres first. Only the centres are
%   confined to the cube: a sphere may reach past a face by up to its radius.
%
%   Typical times for unit spheres on one core of a 2.6 GHz x86-64: at a
%   volume fraction of 0.3, 10^4 spheres take 7 ms, 10^5 0.08 s, 10^6 1.2 s
%   and 10^7 17 s; at 0.36, 10^6 spheres take 5 s. A call needs at most
%   108 bytes of memory per sphere, the result included.
%
%   Example: fill a cube to a volume fraction of 0.3, check, plot
%     D = ones(1000, 1);
%     L = (sum(pi / 6 * D .^ 3) / 0.3) ^ (1 / 3);
%     P = spherefill(D, L, 0.05);
%     gapsum(P, 0)        % 0: no two spheres overlap
%     scatter3(P(:, 1), P(:, 2), P(:, 3), 10, P(:, 4)); axis equal
%
%   The random sequence continues across calls and starts afresh when the
%   plug-in is loaded (clear spherefill), so a fresh session always makes
%   the same packings; on Windows it is the C runtime's rand. For parallel
%   workers see SPHEREFILL_STREAM; the README says more.
%
%   Errors: spherefill:tooFull (the message gives the spheres placed and the
%   volume fraction they reached), :nonFiniteSize and :nonFiniteEdge (a NaN
%   or Inf in D, L or s), :outOfMemory, and for bad inputs :notEnoughInputs,
%   :tooManyOutputs, :notRealDouble, :emptyInput, :noColumns, :tooLarge,
%   :unknownCommand and :badCommand (a command refused draws nothing).
%   Ctrl-C stops a call within milliseconds (in MATLAB with the error
%   spherefill:interrupted); other signals do not.
%
%   See also GAPSUM, SPHEREFILL_STREAM, SPHEREFILL_WORKERS, SPHEREFILL_DEMO.

  % Reached only when the compiled plug-in is missing from the path.
  error('spherefill:notBuilt', ['the compiled spherefill plug-in is not on the path. ', ...
        'In Octave: pkg load spherefill (after pkg install of the release package), ', ...
        'or run build_plugins() in the toolbox folder. In MATLAB: run build_plugins() ', ...
        'in the toolbox folder (a C++17 compiler set up with mex -setup C++). ', ...
        'Then add the folder that holds the plug-in to the path with addpath.']);
end
