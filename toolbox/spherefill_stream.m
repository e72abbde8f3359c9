function P = spherefill_stream(k, stretch, D, L, s)
% SPHEREFILL_STREAM  Start random packings at stretch K of the random sequence.
%   SPHEREFILL_STREAM(K, STRETCH) reloads the spherefill plug-in, which starts
%   its random sequence afresh, then moves the sequence on by
%   (K - 1) * STRETCH draws with spherefill('advance', ...), in microseconds.
%   Parallel workers, or the tasks of a cluster's array job, that call it
%   with their own K and a common STRETCH make different packings,
%   reproducibly, wherever they run, as long as no worker draws more than
%   STRETCH (three draws per attempt to place a sphere; spherefill('position')
%   before and after a call tells how many it drew).
%
%   P = SPHEREFILL_STREAM(K, STRETCH, D, L, s) then makes the packing
%   SPHEREFILL(D, L, s) from there: what one worker does, in one call.
%
%   STRETCH is any whole number of draws; (K - 1) * STRETCH must stay below
%   2^53, which a double counts exactly. On Windows each draw is a call of
%   the C runtime's rand, which has no jump: moving on makes the draws (a few
%   nanoseconds each), and reloading does not restart rand, so a stretch is
%   only defined in a worker process that has not drawn before.
%
%   Example, one packing per worker (SPHEREFILL_WORKERS does this in MATLAB
%   and in Octave):
%     parfor w = 1:8
%       P{w} = spherefill_stream(w, 1e10, D, L, s);
%     end
%
%   See also SPHEREFILL_WORKERS, SPHEREFILL.

  if ~(isnumeric(stretch) && isscalar(stretch) && isreal(stretch) && stretch >= 0 && stretch == fix(stretch))
    error('spherefill_stream:stretch', 'STRETCH must be a whole number of draws, 0 or more.');
  end
  if ~(isnumeric(k) && isscalar(k) && isreal(k) && k >= 1 && k == fix(k))
    error('spherefill_stream:k', 'K must be a positive whole number.');
  end
  start = (k - 1) * stretch;
  if ~(start < flintmax)
    error('spherefill_stream:stretch', '(K - 1) * STRETCH must stay below 2^53 draws.');
  end
  clear spherefill
  spherefill('advance', double(start));
  if nargin >= 5
    P = spherefill(D, L, s);
  end
end
