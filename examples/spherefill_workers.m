function P = spherefill_workers(D, L, s, n, stretch)
% SPHEREFILL_WORKERS  Many random packings at once, on parallel workers.
%   P = SPHEREFILL_WORKERS(D, L, s, N, STRETCH) makes N packings of the
%   spheres of diameters D in the cube [0, L]^3 with clearance s, and returns
%   them in the 1 x N cell array P. Packing k is the one that SPHEREFILL makes
%   from draw (k - 1) * STRETCH of a freshly loaded plug-in's sequence (see
%   SPHEREFILL_STREAM), so the packings are the same however many workers
%   make them, in whatever order, and on whichever machine. STRETCH (a
%   multiple of 3) must be more than one packing draws: three draws per
%   attempt, and a few attempts per sphere unless the packing is dense.
%
%   In MATLAB the packings are shared out by parfor (in parallel with the
%   Parallel Computing Toolbox, one after another without it). In Octave
%   they are shared out by parcellfun of the parallel package where it is
%   installed (Debian: octave-parallel), and made one after another without.
%
%   Example: eight packings of 10^4 unit spheres at a volume fraction of 0.3
%     D = ones(1e4, 1);
%     L = (sum(pi / 6 * D .^ 3) / 0.3) ^ (1 / 3);
%     P = spherefill_workers(D, L, 0, 8, 3e6);
%
%   See also SPHEREFILL_STREAM, SPHEREFILL.

  P = cell(1, n);
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    if has_parallel_package()
      pkg('load', 'parallel');
      P = parcellfun(nproc(), @(k) spherefill_stream(k, stretch, D, L, s), num2cell(1:n), ...
                     'UniformOutput', false, 'VerboseLevel', 0);
    else
      for k = 1:n
        P{k} = spherefill_stream(k, stretch, D, L, s);
      end
    end
  else
    parfor k = 1:n
      P{k} = spherefill_stream(k, stretch, D, L, s);
    end
  end
end

function yes = has_parallel_package()
  yes = false;
  installed = pkg('list');
  for k = 1:numel(installed)
    yes = yes || strcmp(installed{k}.name, 'parallel');
  end
end
