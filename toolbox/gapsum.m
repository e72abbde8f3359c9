function S = gapsum(P, T)
% GAPSUM  Sum of cubed half-gaps over the close pairs of a sphere packing.
%   S = GAPSUM(P, T) visits every pair of spheres of the table P and
%   measures their surface gap, gap = dist - r_i - r_j, where dist is the
%   distance between the centres. For each pair whose gap relative to the
%   sum of the radii, gap / (r_i + r_j), is below T, it adds (gap / 2)^3.
%   S is in the units of the coordinates, cubed.
%
%   T sets how close counts: T = 0.1 takes the pairs whose gap is less than
%   a tenth of the sum of their radii. S is then the third moment of the
%   half-gaps of those pairs, and S for a range of T shows how the gaps
%   between near neighbours are spread (SPHEREFILL_DEMO plots it).
%   Overlapping pairs have a negative gap and add negative terms, so
%   GAPSUM(P, 0) adds only the overlaps: it is 0 for a packing without any.
%
%   Inputs (full real double arrays):
%     P  N x 4 (or wider) table: x, y, z, radius, as SPHEREFILL returns it
%     T  threshold on the relative gap (first element used)
%   Output:
%     S  the sum, a scalar; 0 for fewer than two rows.
%
%   The pairs are added in a fixed order (rows i ascending, then the
%   earlier rows j ascending), so S has the same bits on every machine.
%   Typical times for 10^6 unit spheres at a volume fraction of 0.3, on one
%   core of a 2.6 GHz x86-64: 0.1 s at T = 0.1, 0.33 s at T = 1, 5 s at
%   T = 5; the time grows with the number of close pairs. A call needs at
%   most 96 bytes of memory per row of four columns, its copy of P included.
%
%   Example:
%     D = ones(1000, 1);
%     P = spherefill(D, (sum(pi / 6 * D .^ 3) / 0.3) ^ (1 / 3), 0);
%     gapsum(P, 0)        % 0: no overlaps
%     S = gapsum(P, 0.1)
%
%   Errors: gapsum:outOfMemory, and for bad inputs gapsum:notEnoughInputs,
%   :tooManyOutputs, :notRealDouble, :emptyInput, :tooFewColumns, :tooLarge.
%   Ctrl-C stops a call within milliseconds (in MATLAB with the error
%   gapsum:interrupted); other signals do not.
%
%   See also SPHEREFILL, SPHEREFILL_DEMO.

  % Reached only when the compiled plug-in is missing from the path.
  error('gapsum:notBuilt', ['the compiled gapsum plug-in is not on the path. ', ...
        'In Octave: pkg load spherefill (after pkg install of the release package), ', ...
        'or run build_plugins() in the toolbox folder. In MATLAB: run build_plugins() ', ...
        'in the toolbox folder (a C++17 compiler set up with mex -setup C++). ', ...
        'Then add the folder that holds the plug-in to the path with addpath.']);
end
